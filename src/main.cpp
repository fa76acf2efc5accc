#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "cli/qt_platform.h"
#include "core/cli/status_line.h"
#include "core/bar/bar_command.h"
#include "core/report/report.h"
#include "ui/tray/tray_application.h"

namespace {

int print(const std::string& text, std::FILE* stream, int status) {
  std::fputs(text.c_str(), stream);
  return status;
}

}  // namespace

// Routes the command line. Everything but the tray application runs before
// any Qt object exists and touches neither the display nor the session bus.
int main(int argc, char** argv) {
  using zarnivel::cli::Command;
  const zarnivel::cli::CommandLine line = zarnivel::cli::parseCommandLine(argc, argv);
  switch (line.command) {
    case Command::Help:
      return print(zarnivel::cli::helpText(), stdout, 0);
    case Command::Version:
      return print(zarnivel::cli::versionText(), stdout, 0);
    case Command::Error:
      return print(zarnivel::cli::errorText(line), stderr, 2);
    case Command::Report:
      zarnivel::Report::run();
      return 0;
    case Command::Bar:
      return zarnivel::BarCommand::run(line.value, line.follow);
    case Command::Statusline:
      return zarnivel::runStatusLine(argc, argv);
    case Command::Tray:
      break;
  }
  zarnivel::cli::applyQtPlatformChoice();
  return zarnivel::ui::runTrayApplication(argc, argv);
}
