/*
 * Turns argv into a CommandLine by matching each argument against one constant option table, the
 * same table helpText walks to print the help. parseCommandLine sorts arguments into long options,
 * clusters of short ones, words and stray arguments, and hands each matched option and its value
 * to a Parser. The Parser records the chosen command and the modifiers' flags and values, and
 * keeps only the first fault. Parser::finish then runs the checks that need the whole line: each
 * modifier must belong to the chosen command, and --since must not be after --until.
 */
#include "cli/command_line.h"

#include <array>
#include <vector>

#include "core/platform/iso_date.h"

namespace zarnivel::cli {

namespace {

// The cost tables share their modifiers.
constexpr std::array kOtherTables{Command::Monthly, Command::Projects};

// A command option has modifies == Command::Tray, and a modifier has command == Command::Tray;
// Parser::take tells the two apart by modifies. The order here is the help text's order. The range
// and format modifiers name Daily in modifies and the other two tables in alsoModifies.
constexpr std::array kOptions{
    Option{"help", 'h', Command::Help, Value::None, "", "", Command::Tray,
           "print this help and exit"},
    Option{"version", 'V', Command::Version, Value::None, "", "", Command::Tray,
           "print the version and exit"},
    Option{"report", 0, Command::Report, Value::None, "", "", Command::Tray,
           "scan the logs once, print a text summary and exit"},
    Option{"bar", 0, Command::Bar, Value::Optional, "FORMAT", "", Command::Tray,
           "print the figure once for a status bar and exit;\n"
           "FORMAT is waybar (the default), i3blocks,\n"
           "i3status-rust, polybar, tmux, plain or json"},
    Option{"follow", 0, Command::Tray, Value::None, "", "", Command::Bar,
           "with --bar: keep running and print a new line\n"
           "whenever the figure changes (at least once a\n"
           "minute)"},
    Option{"rescan", 0, Command::Tray, Value::None, "", "", Command::Report,
           "with --report: read every log from its start,\n"
           "ignoring what earlier runs kept in the ledger"},
    Option{"statusline", 0, Command::Statusline, Value::None, "", "install|uninstall",
           Command::Tray,
           "as Claude Code's status line command: record\n"
           "the usage limits it passes, then run the status\n"
           "line command it had before; 'install' makes\n"
           "zarnivel that command, 'uninstall' puts the\n"
           "previous one back"},
    Option{"daily", 0, Command::Daily, Value::None, "", "", Command::Tray,
           "print the cost of every local day with requests\n"
           "and exit"},
    Option{"monthly", 0, Command::Monthly, Value::None, "", "", Command::Tray,
           "print the cost of every calendar month with\n"
           "requests and exit"},
    Option{"projects", 0, Command::Projects, Value::None, "", "", Command::Tray,
           "print the cost of every project folder and exit"},
    Option{"since", 0, Command::Tray, Value::Required, "DATE", "", Command::Daily,
           "with a table (--daily, --monthly, --projects):\n"
           "count from the local day DATE (YYYY-MM-DD) on",
           kOtherTables},
    Option{"until", 0, Command::Tray, Value::Required, "DATE", "", Command::Daily,
           "with a table: count up to the local day DATE\n"
           "(YYYY-MM-DD), that day included",
           kOtherTables},
    Option{"by-model", 0, Command::Tray, Value::None, "", "", Command::Daily,
           "with a table: list each row's models under it", kOtherTables},
    Option{"json", 0, Command::Tray, Value::None, "", "", Command::Daily,
           "with a table: print it as JSON (see zarnivel(1))", kOtherTables},
    Option{"export-csv", 0, Command::ExportCsv, Value::Required, "YYYY-MM", "", Command::Tray,
           "write the Clients window's CSV export of the\n"
           "month YYYY-MM and exit"},
    Option{"output", 0, Command::Tray, Value::Required, "FILE", "", Command::ExportCsv,
           "with --export-csv: write to FILE, '-' for\n"
           "standard output (default: the name the Clients\n"
           "window proposes, in the working folder)"},
    Option{"share-folder", 0, Command::Sharing, Value::Required, "PATH|off", "", Command::Tray,
           "share usage with your other computers through\n"
           "PATH, a folder a sync tool keeps alike on each\n"
           "('off' stops): writes it to the settings file,\n"
           "keeping every other setting, and exits"},
};

constexpr std::string_view kProgram = "zarnivel";
// A label of 26 or more characters pushes its help onto the next line. For example, "
// --share-folder=PATH|off" is 29 characters long.
constexpr std::size_t kHelpColumn = 27;

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

const Option* findLong(std::string_view name) {
  for (const Option& option : kOptions)
    if (option.longName == name) return &option;
  return nullptr;
}

const Option* findShort(char name) {
  for (const Option& option : kOptions)
    if (option.shortName != 0 && option.shortName == name) return &option;
  return nullptr;
}

// Splits words at each '|' and compares every piece exactly. With "install|uninstall", "install"
// matches the first piece, and "uninstall" matches once "install|" is removed. Empty words never
// match.
bool isWordOf(const Option& option, std::string_view argument) {
  std::string_view words = option.words;
  while (!words.empty()) {
    const std::size_t bar = words.find('|');
    if (words.substr(0, bar) == argument) return true;
    if (bar == std::string_view::npos) break;
    words.remove_prefix(bar + 1);
  }
  return false;
}

std::string spelling(const Option& option) {
  return "--" + std::string(option.longName);
}

// Collects the options met, in order, and remembers the first fault.
class Parser {
 public:
  // Later faults are dropped but parsing goes on, so the reported error is always the earliest one
  // in argument order.
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  // The value checks come first, and help and version return before the command conflict check, so
  // "-hV" or "--help --report" is not a conflict. A modifier is stored without checking its
  // command yet, because the command may come later, as in "--follow --bar=tmux".
  void take(const Option& option, std::string_view value, bool hasValue) {
    if (hasValue && option.value == Value::None) {
      fail("option " + spelling(option) + " takes no value");
      return;
    }
    if (!hasValue && option.value == Value::Required) {
      fail("option " + spelling(option) + " needs a value (" + spelling(option) + "=" +
           std::string(option.valueName) + ")");
      return;
    }
    // Dates, the month and the output file are parsed here for commands and modifiers alike; a bad
    // one stops the option from being recorded.
    if (!takeValue(option, value)) return;
    if (option.command == Command::Help) help_ = true;
    if (option.command == Command::Version) version_ = true;
    if (option.command == Command::Help || option.command == Command::Version) return;
    if (option.modifies != Command::Tray) {
      if (option.longName == "follow") line_.follow = true;
      if (option.longName == "rescan") line_.rescan = true;
      if (option.longName == "by-model") line_.byModel = true;
      if (option.longName == "json") line_.json = true;
      // These are pointers into the static table, so they stay valid. finish checks them once the
      // command is known.
      modifiers_.push_back(&option);
      return;
    }
    // Only a different command fails: "--report --report" passes, and the second one replaces the
    // stored value.
    if (command_ && command_->command != option.command) {
      fail("options " + spelling(*command_) + " and " + spelling(option) +
           " cannot be used together");
      return;
    }
    command_ = &option;
    line_.command = option.command;
    // An Optional value given without '=' arrives as "", so "--bar" and "--bar=" both leave value
    // empty.
    if (option.value != Value::None) line_.value = std::string(value);
  }

  // The modifier check runs only when nothing failed before, and it names just the first stray
  // modifier. An error outranks help, and help outranks version. Only the error-free, non-help
  // path returns line_ with its values; otherwise a fresh CommandLine carries just the command and
  // the error.
  CommandLine finish() {
    if (error_.empty()) {
      for (const Option* modifier : modifiers_)
        if (!command_ || !belongsTo(*modifier, command_->command)) {
          fail("option " + spelling(*modifier) + " needs " + commandsOf(*modifier));
          break;
        }
    }
    // Equal dates pass, so a one-day range such as 2026-11-01 to 2026-11-01 is accepted.
    if (error_.empty() && line_.since && line_.until &&
        daysFromCivil(*line_.since) > daysFromCivil(*line_.until))
      fail("--since=" + isoDateText(*line_.since) +
           " is after --until=" + isoDateText(*line_.until));
    CommandLine only;
    only.error = error_;
    if (!error_.empty())
      only.command = Command::Error;
    else if (help_)
      only.command = Command::Help;
    else if (version_)
      only.command = Command::Version;
    else
      return line_;
    return only;
  }

  // parseCommandLine uses this to accept a word only when the option that offers it is the command
  // that was actually recorded.
  const Option* command() const { return command_; }
  void setWord(std::string_view word) { line_.word = std::string(word); }

 private:
  // Stores the value of a date, a month or a file; false after a fault.
  bool takeValue(const Option& option, std::string_view value) {
    if (option.longName == "since" || option.longName == "until") {
      const std::optional<CivilDate> date = parseIsoDate(value);
      if (!date) {
        fail("invalid date " + quoted(value) + " for " + spelling(option) + " (use YYYY-MM-DD)");
        return false;
      }
      (option.longName == "since" ? line_.since : line_.until) = date;
    } else if (option.longName == "export-csv") {
      line_.month = parseIsoMonth(value);
      if (!line_.month) {
        fail("invalid month " + quoted(value) + " for --export-csv (use YYYY-MM)");
        return false;
      }
    } else if (option.longName == "output") {
      if (value.empty()) {
        fail("option --output needs a file name ('-' for standard output)");
        return false;
      }
      line_.output = std::string(value);
    }
    return true;
  }

  static bool belongsTo(const Option& modifier, Command command) {
    if (modifier.modifies == command) return true;
    for (Command other : modifier.alsoModifies)
      if (other == command) return true;
    return false;
  }

  // "--bar", or "--daily, --monthly or --projects".
  static std::string commandsOf(const Option& modifier) {
    std::string text = spelling(*commandOption(modifier.modifies));
    for (size_t i = 0; i < modifier.alsoModifies.size(); ++i) {
      text += i + 1 == modifier.alsoModifies.size() ? " or " : ", ";
      text += spelling(*commandOption(modifier.alsoModifies[i]));
    }
    return text;
  }

  // Returns the first entry with that command. For the command values that commandsOf passes, this
  // is the command's own option, because modifiers carry Command::Tray.
  static const Option* commandOption(Command command) {
    for (const Option& option : kOptions)
      if (option.command == command) return &option;
    return nullptr;
  }

  // Accumulates every value and flag. finish returns it whole only when nothing failed and neither
  // help nor version was asked for.
  CommandLine line_;
  const Option* command_ = nullptr;
  std::vector<const Option*> modifiers_;
  bool help_ = false;
  bool version_ = false;
  std::string error_;
};

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const Option> options() {
  return kOptions;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  Parser parser;
  bool optionsEnded = false;
  // The option whose words may follow as the next argument.
  const Option* awaitingWord = nullptr;
  for (int i = 1; i < argc; ++i) {
    // A null entry is treated as "", which then fails as an unexpected argument.
    const std::string_view argument = argv[i] ? argv[i] : "";
    const Option* wordsOf = awaitingWord;
    awaitingWord = nullptr;
    // A non-option is anything after "--", a lone "-", or text without a leading dash. If
    // "--statusline=x" failed, the command is not --statusline, so a following "install" is still
    // unexpected.
    if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
      if (wordsOf && isWordOf(*wordsOf, argument) && parser.command() == wordsOf)
        parser.setWord(argument);
      else
        parser.fail("unexpected argument " + quoted(argument));
      continue;
    }
    // After this, even "-h" is a stray argument.
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument.starts_with("--")) {
      const std::string_view body = argument.substr(2);
      // The split is at the first '=' only, so "--share-folder=a=b" gives the value "a=b".
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      const Option* option = findLong(name);
      if (!option) {
        parser.fail("unknown option " + quoted("--" + std::string(name)));
        continue;
      }
      // Any '=' counts as a value, even an empty one. That is why "--since=" reaches the date
      // check and fails as an invalid date, not as a missing value.
      parser.take(*option, equals == std::string_view::npos ? "" : body.substr(equals + 1),
                  equals != std::string_view::npos);
      // This is set even when take failed; the parser.command() check above guards against that.
      if (!option->words.empty()) awaitingWord = option;
      continue;
    }
    // Each character of a cluster is one option, and none of them is ever given a value. The first
    // unknown character stops the cluster: "-hx" records -h, then fails on -x.
    for (char name : argument.substr(1)) {
      const Option* option = findShort(name);
      if (!option) {
        parser.fail("unknown option " + quoted(std::string("-") + name));
        break;
      }
      parser.take(*option, "", false);
    }
  }
  return parser.finish();
}

// Each option line holds the short name or a six-space indent, the long spelling, the value syntax
// and the words. The help then starts at kHelpColumn, or on a fresh line when the label is too
// long.
std::string helpText() {
  std::string text;
  text += "Usage: zarnivel [OPTION]...\n";
  text +=
      "Shows what your Claude Code usage is worth at API list prices. Without\n"
      "an option it runs in the desktop's tray (started again, it opens the\n"
      "running one's panel).\n\n";
  for (const Option& option : kOptions) {
    std::string label =
        option.shortName ? std::string("  -") + option.shortName + ", " : std::string("      ");
    label += spelling(option);
    if (option.value == Value::Optional) label += "[=" + std::string(option.valueName) + "]";
    if (option.value == Value::Required) label += "=" + std::string(option.valueName);
    if (!option.words.empty()) label += " [" + std::string(option.words) + "]";
    text += label;
    if (label.size() + 2 > kHelpColumn) {
      text += '\n';
      label.clear();
    }
    std::string_view help = option.help;
    bool first = true;
    while (!help.empty()) {
      const std::size_t end = help.find('\n');
      // The first help line fills up to the column, so "  -h, --help" (12 characters) gets 15
      // spaces. Later lines, and a first line after a break (label cleared), get all 27.
      text += std::string(first ? kHelpColumn - label.size() : kHelpColumn, ' ');
      text += help.substr(0, end);
      text += '\n';
      first = false;
      // The last help line has no '\n', so an npos end finishes the loop.
      help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
  }
  text +=
      "\nLogs are read from $CLAUDE_CONFIG_DIR/projects, ~/.claude/projects and\n"
      "~/.config/claude/projects. Exit status: 0 when all went well, 1 when the\n"
      "tray program cannot start or the CSV file cannot be written, 2 for a\n"
      "wrong command line (a bad date or range included). The manual page\n"
      "zarnivel(1) lists the files, the environment and the JSON form.\n";
  return text;
}

// ZARNIVEL_VERSION must come from the build as a string literal, because it is joined directly to
// a std::string.
std::string versionText() {
  return std::string(kProgram) + " " + ZARNIVEL_VERSION + "\n";
}

// The caller is expected to pass only a CommandLine whose error is set; otherwise the text names
// no fault.
std::string errorText(const CommandLine& line) {
  return std::string(kProgram) + ": " + line.error + "\nTry 'zarnivel --help'.\n";
}

}  // namespace zarnivel::cli
