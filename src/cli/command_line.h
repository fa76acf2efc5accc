#pragma once

#include <span>
#include <string>
#include <string_view>

// The program's options: one table that both the parser and the help text
// read, so an option added to it is parsed and documented at once. GNU
// conventions: long options as "--name" or "--name=VALUE", short ones as
// "-x" (several may share one dash, "-hV"), "--" ends the options. Plain C++;
// nothing here touches the display, the bus or a running instance.
namespace zarnivel::cli {

// What the command line asks the program to do.
enum class Command {
  Tray,         // no option: the tray application
  Help,         // -h, --help
  Version,      // -V, --version
  Report,       // --report
  Bar,          // --bar[=FORMAT]
  Statusline,   // --statusline [install|uninstall]
  ShareFolder,  // --share-folder=PATH|off
  Error,        // an unknown option, a stray argument or options that do not go together
};

// How an option takes a value.
enum class Value {
  None,      // "--report"; "--report=x" is an error
  Optional,  // "--bar" or "--bar=FORMAT" (never a separate argument, as in getopt)
  Required,  // "--share-folder=PATH"; "--share-folder" alone is an error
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
  std::string error;
};

// Parses argv[1..argc). Help and version win over every other option; an
// unknown option, a stray argument, a value on an option that takes none, two
// different commands, or a modifier without its command is an error (the
// first one met in argument order is named).
CommandLine parseCommandLine(int argc, const char* const* argv);

// The text of --help, ending in a line break.
std::string helpText();

// "zarnivel X.Y.Z\n", the version the build was configured with.
std::string versionText();

// The lines written to standard error for a CommandLine with an error:
// "zarnivel: <error>\nTry 'zarnivel --help'.\n".
std::string errorText(const CommandLine& line);

}  // namespace zarnivel::cli
