#include <cstdio>

#include "cli/command_line.h"
#include "core/bar/bar_command.h"
#include "core/cli/status_line.h"
#include "core/report/report.h"
#include "core/share/share_folder_option.h"

// The commands that read the logs, the ledger or the local calendar:
// --report, --bar (without a fresh status file, or with --follow) and
// --statusline; and --share-folder, which writes the settings file. Users
// start them as `zarnivel`, which executes this program in its own place with
// the same arguments.
int main(int argc, char** argv) {
  using zarnivel::cli::Command;
  const zarnivel::cli::CommandLine line = zarnivel::cli::parseCommandLine(argc, argv);
  switch (line.command) {
    case Command::Report:
      zarnivel::Report::run();
      return 0;
    case Command::Bar:
      return zarnivel::BarCommand::run(line.value, line.follow);
    case Command::Statusline:
      return zarnivel::runStatusLine(argc, argv);
    case Command::ShareFolder:
      return zarnivel::share::runShareFolder(line.value);
    case Command::Error:
      std::fputs(zarnivel::cli::errorText(line).c_str(), stderr);
      return 2;
    case Command::Help:
    case Command::Version:
    case Command::Tray:
      break;
  }
  std::fputs(
      "usage: zarnivel-core --report | --bar[=FORMAT] [--follow] | --statusline [WORD] |\n"
      "                     --share-folder=PATH|off\n",
      stderr);
  return 2;
}
