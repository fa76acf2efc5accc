#include <cstdio>

#include "cli/command_line.h"
#include "cli/qt_platform.h"
#include "ui/tray/tray_application.h"

// The tray application. Users start it as `zarnivel` without arguments, which
// executes this program in its own place with the same arguments; they are
// parsed here once, as `zarnivel` parses them. It takes no options of its own,
// so Qt is given none.
int main(int argc, char** argv) {
  using zarnivel::cli::Command;
  const zarnivel::cli::CommandLine line = zarnivel::cli::parseCommandLine(argc, argv);
  if (line.command == Command::Error) {
    std::fputs(zarnivel::cli::errorText(line).c_str(), stderr);
    return 2;
  }
  if (line.command != Command::Tray) {
    std::fputs("usage: zarnivel-tray (no options; `zarnivel --help` lists the commands)\n", stderr);
    return 2;
  }
  zarnivel::cli::applyQtPlatformChoice();
  return zarnivel::ui::runTrayApplication(argc > 0 ? 1 : 0, argv);
}
