#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/platform/civil_date.h"

// The program's options: one table that both the parser and the help text
// read, so an option added to it is parsed and documented at once. GNU
// conventions: long options as "--name" or "--name=VALUE", short ones as
// "-x" (several may share one dash, "-hV"), "--" ends the options. Plain C++;
// nothing here touches the display, the bus or a running instance.
namespace zarnivel::cli {

// What the command line asks the program to do.
enum class Command {
  Tray,        // no option: the tray application
  Help,        // -h, --help
  Version,     // -V, --version
  Report,      // --report
  Bar,         // --bar[=FORMAT]
  Statusline,  // --statusline [install|uninstall]
  Daily,       // --daily: cost per local day
  Monthly,     // --monthly: cost per local calendar month
  Projects,    // --projects: cost per project folder
  ExportCsv,   // --export-csv=YYYY-MM: the Clients window's export of one month
  Sharing,     // --share-folder=PATH|off
  Error,       // an unknown option, a stray argument or options that do not go together
};

// How an option takes a value.
enum class Value {
  None,      // "--report"; "--report=x" is an error
  Optional,  // "--bar" or "--bar=FORMAT" (never a separate argument, as in getopt)
  Required,  // "--since=DATE"; "--since" alone is an error
};

struct Option {
  std::string_view longName;  // without the leading "--"
  char shortName;             // 0 when there is none
  Command command;            // what it selects; Command::Tray for a modifier
  Value value;
  std::string_view valueName;  // shown in the help ("FORMAT")
  // Words that may stand as the next argument, separated by '|'
  // ("install|uninstall"); empty when none.
  std::string_view words;
  // For a modifier: the command it belongs to (--follow goes with --bar).
  Command modifies;
  // One or more lines; continuation lines are indented by the help text.
  std::string_view help;
  // For a modifier of several commands: the others it belongs to.
  std::span<const Command> alsoModifies = {};
};

// Every option, in the order the help text lists them.
std::span<const Option> options();

// The result of parsing. For Command::Error, `error` is the one line naming
// the fault (without the program's name or a line break).
struct CommandLine {
  Command command = Command::Tray;
  std::string value;    // --bar's FORMAT ("" when not given), --share-folder's PATH
  std::string word;     // the word after --statusline ("" when none)
  bool follow = false;  // --follow
  bool rescan = false;  // --rescan
  // The cost tables' range (--since=DATE, --until=DATE; local days, both
  // included), checked: a real date, since not after until.
  std::optional<CivilDate> since;
  std::optional<CivilDate> until;
  bool byModel = false;  // --by-model
  bool json = false;     // --json
  // --export-csv's month (its first day) and --output's FILE ("" when not given).
  std::optional<CivilDate> month;
  std::string output;
  std::string error;
};

// Parses argv[1..argc). Help and version win over every other option; an
// unknown option, a stray argument, a value on an option that takes none, two
// different commands, or a modifier without its command is an error (the
// first one met in argument order is named); so is a date that is not one
// ("invalid date '2025-02-30' for --since (use YYYY-MM-DD)"), a month that is
// not one, or a --since after the --until.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The text of --help, ending in a line break.
std::string helpText();

// "zarnivel X.Y.Z\n", the version the build was configured with.
std::string versionText();

// The lines written to standard error for a CommandLine with an error:
// "zarnivel: <error>\nTry 'zarnivel --help'.\n".
std::string errorText(const CommandLine& line);

}  // namespace zarnivel::cli
