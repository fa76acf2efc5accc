#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "core/bar/quick_bar.h"
#include "core/bar/status_file.h"
#include "core/platform/clock.h"
#include "core/platform/executables.h"
#include "core/platform/paths.h"

namespace {

int print(const std::string& text, std::FILE* stream, int status) {
  std::fputs(text.c_str(), stream);
  return status;
}

// Replaces this process with the helper `name`, keeping its id and arguments
// (a bar, a session manager or a desktop file that started `zarnivel` sees it
// run on). Returns only when that failed.
int handOver(const char* name, char** argv) {
  const std::string self = zarnivel::runningExecutable();
  const std::optional<std::string> helper = zarnivel::helperExecutable(name, self);
  if (!helper) {
    const std::string folder = self.substr(0, self.rfind('/'));
    if (self.empty())
      std::fprintf(stderr, "zarnivel: cannot start %s: this program's own path is unknown\n", name);
    else
      std::fprintf(stderr, "zarnivel: cannot start %s: it is neither in %s nor in %s/%s\n", name,
                   folder.c_str(), folder.c_str(), zarnivel::helpersFromBinaryFolder().c_str());
    return 1;
  }
  ::setenv(zarnivel::kProgramVariable, self.c_str(), 1);
  ::execv(helper->c_str(), argv);
  std::fprintf(stderr, "zarnivel: cannot start %s: %s\n", helper->c_str(), std::strerror(errno));
  return 1;
}

// A one-shot --bar answered from a fresh status file; false when the full
// command has to answer.
bool barFromStatusFile(const std::string& formatName, int& status) {
  const std::optional<zarnivel::BarFormat> format =
      formatName.empty() ? zarnivel::BarFormat::Waybar : zarnivel::parseBarFormat(formatName);
  if (!format) return false;
  const std::optional<zarnivel::BarOutput> output = zarnivel::barFromStatusFile(
      *format, zarnivel::statusFilePath(zarnivel::Paths::fromEnvironment()),
      zarnivel::SystemClock::instance().now());
  if (!output) return false;
  // A bar that stopped reading gets nothing, and the status stays the one
  // the bar expects. (Set only here: an ignored signal stays ignored in the
  // helpers this process may become.)
  std::signal(SIGPIPE, SIG_IGN);
  std::fputs(output->text.c_str(), stdout);
  status = output->exitStatus;
  return true;
}

}  // namespace

// Routes the command line. A status bar starts this program every few
// seconds, so it links only what the help, the version and a --bar from a
// fresh status file need, and hands every other command over to a helper:
// zarnivel-core (the logs, the ledger and the local calendar),
// zarnivel-statusline (Claude Code's status line) or zarnivel-tray (the tray
// application).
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
    case Command::Bar:
      if (int status = 0; !line.follow && barFromStatusFile(line.value, status)) return status;
      [[fallthrough]];
    case Command::Report:
    case Command::Daily:
    case Command::Monthly:
    case Command::Projects:
    case Command::ExportCsv:
    case Command::Sharing:
      return handOver("zarnivel-core", argv);
    case Command::Statusline:
      // Claude Code runs it at every render: the helper that links the least.
      return handOver(
          zarnivel::helperExecutable("zarnivel-statusline", zarnivel::runningExecutable())
              ? "zarnivel-statusline"
              : "zarnivel-core",
          argv);
    case Command::Tray:
      break;
  }
  return handOver("zarnivel-tray", argv);
}
