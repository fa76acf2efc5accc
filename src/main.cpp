#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "core/bar/bar_command.h"
#include "core/cli/status_line.h"
#include "core/platform/executables.h"
#include "core/report/report.h"

namespace {

int print(const std::string& text, std::FILE* stream, int status) {
  std::fputs(text.c_str(), stream);
  return status;
}

// Replaces this process with the tray program, keeping its id and arguments
// (a session manager or a desktop file that started `zarnivel` sees it run
// on). Returns only when that failed.
int startTray(char** argv) {
  const std::string self = zarnivel::runningExecutable();
  const std::optional<std::string> tray = zarnivel::helperExecutable("zarnivel-tray", self);
  if (!tray) {
    const std::string folder = self.substr(0, self.rfind('/'));
    if (self.empty())
      std::fputs("zarnivel: cannot start the tray: this program's own path is unknown\n", stderr);
    else
      std::fprintf(stderr,
                   "zarnivel: cannot start the tray: zarnivel-tray is neither in %s nor in "
                   "%s/%s\n",
                   folder.c_str(), folder.c_str(), zarnivel::helpersFromBinaryFolder().c_str());
    return 1;
  }
  ::setenv(zarnivel::kProgramVariable, self.c_str(), 1);
  ::execv(tray->c_str(), argv);
  std::fprintf(stderr, "zarnivel: cannot start %s: %s\n", tray->c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

// Routes the command line. This program links no interface library, so the
// commands start in little more than a process's own start; the tray
// application is a program of its own.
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
  return startTray(argv);
}
