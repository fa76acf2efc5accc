#include <cstdio>

#include "cli/command_line.h"
#include "core/bar/bar_command.h"
#include "core/report/csv_command.h"
#include "core/report/report.h"
#include "core/report/table_command.h"
#include "core/share/share_folder_option.h"
#include "core/statusline/status_line.h"

// The commands that read the logs, the ledger or the local calendar:
// --report, --bar (without a fresh status file, or with --follow) and
// --statusline, the cost tables (--daily, --monthly, --projects) and
// --export-csv; and --share-folder, which writes the settings file. Users
// start them as `zarnivel`, which executes this program in its own place with
// the same arguments; parsed here once, with the same parser, and routed on
// the result.
int main(int argc, char** argv) {
  using zarnivel::cli::Command;
  const zarnivel::cli::CommandLine line = zarnivel::cli::parseCommandLine(argc, argv);
  switch (line.command) {
    case Command::Report:
      zarnivel::Report::run(line.rescan);
      return 0;
    case Command::Bar:
      return zarnivel::BarCommand::run(line.value, line.follow);
    case Command::Statusline:
      return zarnivel::runStatusLine(line.word);
    case Command::Daily:
    case Command::Monthly:
    case Command::Projects: {
      zarnivel::table_command::Request request;
      request.kind = line.command == Command::Daily     ? zarnivel::TableKind::Daily
                     : line.command == Command::Monthly ? zarnivel::TableKind::Monthly
                                                        : zarnivel::TableKind::Projects;
      request.range = {line.since, line.until};
      request.byModel = line.byModel;
      request.json = line.json;
      return zarnivel::table_command::run(request);
    }
    case Command::ExportCsv:
      return zarnivel::csv_command::run(*line.month, line.output);
    case Command::Sharing:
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
      "usage: zarnivel-core --report [--rescan] | --bar[=FORMAT] [--follow] | --statusline [WORD]\n"
      "       | --daily | --monthly | --projects | --export-csv=YYYY-MM [--output=FILE]\n"
      "       | --share-folder=PATH|off\n",
      stderr);
  return 2;
}
