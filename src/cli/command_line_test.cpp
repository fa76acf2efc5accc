/*
 * Tests parseCommandLine through a helper that puts a program name in front of the arguments.
 * Table-driven cases check the chosen command and the stored values, words, flags and dates, and
 * that each fault message names the first fault in argument order. A final test parses both the
 * help text and the manual page's OPTIONS section and checks that each names exactly the options
 * in the table.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/iso_date.h"

namespace zarnivel::cli {
namespace {

// The vector is taken by value, so adding argv[0] does not change the case. parseCommandLine skips
// that first entry.
CommandLine parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "zarnivel");
  return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// The cases show that help beats version in either order ("-hV", "-Vh") and that a word is stored
// only right after --statusline.
TEST(CommandLine, ValuesWordsAndModifiers) {
  struct Case {
    std::vector<const char*> arguments;
    Command command;
    std::string value;
    std::string word;
    bool follow;
  } cases[] = {
      {{}, Command::Tray, "", "", false},
      {{"--bar"}, Command::Bar, "", "", false},
      {{"--bar=i3blocks"}, Command::Bar, "i3blocks", "", false},
      {{"--bar="}, Command::Bar, "", "", false},
      {{"--follow", "--bar=tmux"}, Command::Bar, "tmux", "", true},
      {{"--statusline"}, Command::Statusline, "", "", false},
      {{"--statusline", "install"}, Command::Statusline, "", "install", false},
      {{"--statusline", "uninstall"}, Command::Statusline, "", "uninstall", false},
      {{"--report", "--report"}, Command::Report, "", "", false},
      {{"--share-folder=/mnt/sync"}, Command::Sharing, "/mnt/sync", "", false},
      {{"--share-folder=off"}, Command::Sharing, "off", "", false},
      {{"-hV"}, Command::Help, "", "", false},
      {{"-Vh"}, Command::Help, "", "", false},
  };
  for (const Case& c : cases) {
    // The trace shows only the first argument, so cases that share it are told apart by their
    // position in the table.
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.command, c.command) << line.error;
    EXPECT_EQ(line.value, c.value);
    EXPECT_EQ(line.word, c.word);
    EXPECT_EQ(line.follow, c.follow);
  }
}

// The cases show that "--until=20240229" is read as 2024-02-29, that modifiers may come before
// their table, and that a repeated --since keeps the last date.
TEST(CommandLine, TablesTakeARangeModelsAndJson) {
  struct Case {
    std::vector<const char*> arguments;
    Command command;
    std::string since, until;  // "" when absent
    bool byModel, json;
  } cases[] = {
      {{"--daily"}, Command::Daily, "", "", false, false},
      {{"--monthly", "--since=2026-02-28", "--until=2026-03-01"},
       Command::Monthly,
       "2026-02-28",
       "2026-03-01",
       false,
       false},
      {{"--until=20240229", "--projects"}, Command::Projects, "", "2024-02-29", false, false},
      {{"--json", "--by-model", "--daily", "--since=2026-11-01", "--until=2026-11-01"},
       Command::Daily,
       "2026-11-01",
       "2026-11-01",
       true,
       true},
      {{"--daily", "--since=2026-01-01", "--since=2026-02-01"},
       Command::Daily,
       "2026-02-01",
       "",
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.command, c.command) << line.error;
    EXPECT_EQ(line.since ? isoDateText(*line.since) : "", c.since);
    EXPECT_EQ(line.until ? isoDateText(*line.until) : "", c.until);
    EXPECT_EQ(line.byModel, c.byModel);
    EXPECT_EQ(line.json, c.json);
  }
  // The export month is kept as its first day, and "-" is stored as given for standard output.
  const CommandLine csv = parse({"--output=-", "--export-csv=2026-11"});
  EXPECT_EQ(csv.command, Command::ExportCsv) << csv.error;
  ASSERT_TRUE(csv.month);
  EXPECT_EQ(isoDateText(*csv.month), "2026-11-01");
  EXPECT_EQ(csv.output, "-");
  EXPECT_EQ(parse({"--export-csv=202612"}).output, "");
}

// Each case's expected text is the first fault met. For example, "--statusline install install"
// fails on the second "install", which no option awaits.
TEST(CommandLine, FaultsAreNamedInArgumentOrder) {
  struct Case {
    std::vector<const char*> arguments;
    std::string error;
  } cases[] = {
      {{"install"}, "unexpected argument 'install'"},
      {{"--statusline", "reinstall"}, "unexpected argument 'reinstall'"},
      {{"--statusline", "install", "install"}, "unexpected argument 'install'"},
      {{"--bar", "waybar"}, "unexpected argument 'waybar'"},  // a value must be attached
      {{"--report", "install"}, "unexpected argument 'install'"},
      {{"-"}, "unexpected argument '-'"},
      {{"-hx", "--bogus"}, "unknown option '-x'"},
      {{"--"}, ""},
      {{"--", "-h"}, "unexpected argument '-h'"},
      {{"--help=me"}, "option --help takes no value"},
      {{"--share-folder"}, "option --share-folder needs a value (--share-folder=PATH|off)"},
      {{"--share-folder", "/mnt/sync"},
       "option --share-folder needs a value (--share-folder=PATH|off)"},
      {{"--share-folder=off", "--report"},
       "options --share-folder and --report cannot be used together"},
      {{"--bar", "--statusline"}, "options --bar and --statusline cannot be used together"},
      {{"--follow", "--report"}, "option --follow needs --bar"},
      {{"--statusline", "--bar", "install"},
       "options --statusline and --bar cannot be used together"},
      {{"--daily", "--since=2026-02-29"}, "invalid date '2026-02-29' for --since (use YYYY-MM-DD)"},
      {{"--daily", "--until=2026-1-5"}, "invalid date '2026-1-5' for --until (use YYYY-MM-DD)"},
      {{"--daily", "--since="}, "invalid date '' for --since (use YYYY-MM-DD)"},
      {{"--daily", "--since"}, "option --since needs a value (--since=DATE)"},
      {{"--monthly", "--since=2026-03-02", "--until=2026-03-01"},
       "--since=2026-03-02 is after --until=2026-03-01"},
      {{"--json"}, "option --json needs --daily, --monthly or --projects"},
      {{"--by-model", "--report"}, "option --by-model needs --daily, --monthly or --projects"},
      {{"--daily", "--monthly"}, "options --daily and --monthly cannot be used together"},
      {{"--export-csv"}, "option --export-csv needs a value (--export-csv=YYYY-MM)"},
      {{"--export-csv=2026-00"}, "invalid month '2026-00' for --export-csv (use YYYY-MM)"},
      {{"--export-csv=2026-11", "--output="},
       "option --output needs a file name ('-' for standard output)"},
      {{"--daily", "--output=-"}, "option --output needs --export-csv"},
      {{"--export-csv=2026-11", "--since=2026-11-01"},
       "option --since needs --daily, --monthly or --projects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.error, c.error);
    // Only the "--" case has an empty error, and it must leave the command as Tray.
    EXPECT_EQ(line.command, c.error.empty() ? Command::Tray : Command::Error);
  }
  EXPECT_EQ(errorText(parse({"--bogus"})),
            "zarnivel: unknown option '--bogus'\nTry 'zarnivel --help'.\n");
}

// The long and short options named on option lines: "  -h, --help   ..." in
// the help text, the line after ".TP" in the manual page's OPTIONS section.
std::set<std::string> optionsIn(const std::vector<std::string>& lines) {
  // Takes a dash or double dash followed by a letter-led name, either at the line start or after
  // whitespace, a comma, '[' or '|'. It stops before '=', so "--since=DATE" yields "--since". The
  // sets are compared, so repeated mentions do not matter.
  static const std::regex option(R"((^|[\s,\[|])(--?[A-Za-z][A-Za-z-]*))");
  std::set<std::string> names;
  for (const std::string& line : lines)
    for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
      names.insert((*it)[2]);
  return names;
}

TEST(CommandLine, TheHelpAndTheManualPageNameTheSameOptions) {
  std::vector<std::string> helpLines;
  std::istringstream help(helpText());
  for (std::string line; std::getline(help, line);)
    if (line.starts_with("  -") || line.starts_with("      --")) helpLines.push_back(line);

  std::vector<std::string> manLines;
  std::ifstream man(ZARNIVEL_SOURCE_DIR "/docs/zarnivel.1");
  ASSERT_TRUE(man.is_open());
  bool inOptions = false;
  bool afterTP = false;
  for (std::string line; std::getline(man, line);) {
    // Every .SH line resets the flag, so only lines up to the next section heading are read.
    if (line.starts_with(".SH")) inOptions = line == ".SH OPTIONS";
    if (inOptions && afterTP) {
      // The roff escape "\-" is turned back into a plain dash so the regex can see the option.
      manLines.push_back(std::regex_replace(line, std::regex(R"(\\-)"), "-"));
    }
    // This is set after the line is handled, so the line read next is the one that follows ".TP".
    afterTP = line == ".TP";
  }

  // The expected set is the long spelling of every option, plus "-x" for each one with a short
  // name.
  std::set<std::string> table;
  for (const Option& o : options()) {
    table.insert("--" + std::string(o.longName));
    if (o.shortName) table.insert(std::string("-") + o.shortName);
  }
  EXPECT_EQ(optionsIn(helpLines), table);
  EXPECT_EQ(optionsIn(manLines), table);
}

}  // namespace
}  // namespace zarnivel::cli
