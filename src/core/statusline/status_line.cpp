#include "core/statusline/status_line.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "core/bar/status_file.h"
#include "core/figures/figure_text.h"
#include "core/limits/limits_file.h"
#include "core/limits/status_line_feed.h"
#include "core/platform/atomic_file.h"
#include "core/platform/clock.h"
#include "core/platform/executables.h"
#include "core/records/money.h"
#include "core/statusline/status_line_setup.h"

extern char** environ;

namespace zarnivel {

namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads up to `limit` bytes; `ended` tells whether the input ended within them.
std::string readInput(int fd, size_t limit, bool& ended) {
  std::string input;
  char buffer[65536];
  ended = false;
  while (input.size() < limit) {
    const size_t want = std::min(sizeof buffer, limit - input.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    input.append(buffer, static_cast<size_t>(n));
  }
  if (!ended) {
    // Exactly `limit` bytes so far: the input ends here only if nothing follows.
    char probe;
    ssize_t n;
    do {
      n = ::read(fd, &probe, 1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ended = true;
    } else {
      input.push_back(probe);
    }
  }
  return input;
}

// Copies the rest of `from` to `to` (the previous command's input); stops when
// the command stops reading.
void copyRest(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    writeAll(to, std::string_view(buffer, static_cast<size_t>(n)));
  }
}

std::string wholePercent(double percent) {
  return std::to_string(static_cast<long long>(std::lround(percent))) + "%";
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, std::max<size_t>(slash, 1));
}

// Claims the one background refresh allowed per kRefreshSpacing: true when
// none was started that recently (the stamp file in the status file's folder
// says when the last one was), and the stamp now says "now".
constexpr double kRefreshSpacing = 60;
// A status file this old still answers while a refresh runs.
constexpr double kStaleFiguresAge = 10 * 60;

bool claimRefresh(const std::string& statusPath, Instant now) {
  const std::string folder = folderOf(statusPath);
  struct stat info {};
  if (::stat(folderOf(folder).c_str(), &info) != 0 && !createFolders(folderOf(folder)))
    return false;
  const int dir = openPrivateFolder(folder, true);
  if (dir < 0) return false;
  bool claimed = false;
  constexpr const char* kStamp = "refresh-started";
  const bool recent = ::fstatat(dir, kStamp, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      std::fabs(now - static_cast<double>(info.st_mtim.tv_sec)) < kRefreshSpacing;
  if (!recent) {
    const int fd = ::openat(dir, kStamp, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      claimed = ::futimens(fd, nullptr) == 0;
      ::close(fd);
    }
  }
  ::close(dir);
  return claimed;
}

// Starts `zarnivel-core --bar=json` in a session of its own, detached, its
// output discarded: it scans once and writes the status file, so that a later
// render has figures. This process does not wait for it.
void refreshInBackground() {
  const std::optional<std::string> core = helperExecutable("zarnivel-core");
  if (!core) return;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The shell starts the scan in the background and ends at once, so that
  // the scan is nobody's child here.
  const std::string script = "\"$0\" --bar=json & exit 0";
  const char* argv[] = {"sh", "-c", script.c_str(), core->c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv),
                  environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

// Zarnivel's own figures for a user without plan limits, from the status
// file: "Today $3.46 · window $1.20", with the window's percentage when a
// budget is known. When the file is not fresh a scan that writes it is started
// in the background, and a file up to ten minutes old answers meanwhile;
// absent without one.
std::optional<std::string> figuresLine(const Paths& paths, Instant now) {
  const std::string statusPath = statusFilePath(paths);
  if (statusPath.empty()) return std::nullopt;
  std::optional<Figures> figures = readFreshStatusFile(statusPath, now);
  if (!figures) {
    if (claimRefresh(statusPath, now)) refreshInBackground();
    // Meanwhile the figures of a few minutes ago, rather than none at every
    // render between two refreshes.
    figures = readFreshStatusFile(statusPath, now, kStaleFiguresAge);
    if (!figures) return std::nullopt;
  }
  std::string line =
      "Today " + money(figures->todayCost) + " \u00b7 window " + money(figures->windowCost);
  if (figures->windowFraction) line += " (" + percentText(*figures->windowFraction) + ")";
  return line;
}

std::string ownLine(const std::vector<LimitReading>& fresh, const Paths& paths, Instant now) {
  CurrentLimits limits = currentLimits(fresh, now);
  if (limits.empty()) limits = currentLimits(limits_file::read(limits_file::path(paths)), now);
  std::string line;
  if (limits.window) line = "5h " + wholePercent(limits.window->percent);
  if (limits.week) {
    if (!line.empty()) line += " \u00b7 ";
    line += "week " + wholePercent(limits.week->percent);
  }
  if (line.empty()) line = figuresLine(paths, now).value_or("Zarnivel: no limits yet");
  return line + "\n";
}

// The previous command's process, its input pipe's write end, or pid -1.
struct Child {
  pid_t pid = -1;
  int input = -1;
};

Child spawnPrevious(const std::string& command, const StatusLineIo& io) {
  Child child;
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  if (io.out != 1) posix_spawn_file_actions_adddup2(&actions, io.out, 1);
  if (io.err != 2) posix_spawn_file_actions_adddup2(&actions, io.err, 2);
  // This process ignores SIGPIPE; the command gets the default back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  // This environment and the marker that tells a feed inside the command that
  // it must not start the command again.
  const std::string marker = std::string(kStatusLineMarker) + "=1";
  const std::string markerName = std::string(kStatusLineMarker) + "=";
  std::vector<char*> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::string_view(*entry).substr(0, markerName.size()) != markerName)
      environment.push_back(*entry);
  }
  environment.push_back(const_cast<char*>(marker.c_str()));
  environment.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                                const_cast<char* const*>(argv), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeEnds[0]);
  if (error != 0) {
    ::close(pipeEnds[1]);
    return child;
  }
  child.pid = pid;
  child.input = pipeEnds[1];
  return child;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

}  // namespace

int runStatusLineFeed(const Paths& paths, Instant now, StatusLineIo io) {
  // A command that stops reading its input must not end this process.
  std::signal(SIGPIPE, SIG_IGN);
  bool ended = false;
  const std::string input = readInput(io.in, kStatusLineInputLimit, ended);

  Child child;
  const bool nested = std::getenv(kStatusLineMarker) != nullptr;
  if (std::optional<std::string> previous =
          nested ? std::nullopt : previousStatusLineCommand(paths))
    child = spawnPrevious(*previous, io);
  if (child.pid > 0) {
    // The command runs while the readings are recorded; its input first, so
    // that it never waits for them.
    writeAll(child.input, input);
    if (!ended) copyRest(io.in, child.input);
    ::close(child.input);
  }

  std::vector<LimitReading> fresh;
  if (ended) fresh = status_line_feed::parse(input, now);
  if (!fresh.empty()) limits_file::record(limits_file::path(paths), fresh, now);

  if (child.pid > 0) return waitFor(child.pid);
  writeAll(io.out, ownLine(fresh, paths, now));
  return 0;
}

namespace {

std::string shellQuoted(const std::string& path) {
  for (char c : path) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' ||
          c == '_' || c == '+')) {
      std::string quoted = "'";
      for (char d : path)
        quoted += d == '\'' ? std::string("'\\''") : std::string(1, d);
      return quoted + "'";
    }
  }
  return path;
}

}  // namespace

std::string statusLineCommandFor(const std::string& program, std::string_view searchPath) {
  const std::string user = userCommand(program, searchPath);
  return (user == "zarnivel" ? user : shellQuoted(user)) + " --statusline";
}

std::string statusLineCommand() {
  const char* searchPath = std::getenv("PATH");
  return statusLineCommandFor(userFacingExecutable(), searchPath ? searchPath : "");
}

bool isZarnivelStatusLine(const std::string& command) {
  std::string_view text = command;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
    text.remove_suffix(1);
  constexpr std::string_view kOption = "--statusline";
  return text.size() >= kOption.size() && text.substr(text.size() - kOption.size()) == kOption &&
         text.find("zarnivel") != std::string_view::npos;
}

int runStatusLine(std::string_view word) {
  if (word.empty()) {
    try {
      return runStatusLineFeed(Paths::fromEnvironment(), SystemClock::instance().now());
    } catch (...) {  // allocation failure: show nothing rather than fail
      return 0;
    }
  }
  StatusLineSetup setup{Paths::fromEnvironment(), statusLineCommand(), {}};
  if (word == "install") {
    const int status = installStatusLine(setup, std::cout, std::cerr);
    const std::string program = userFacingExecutable();
    if (status == 0 && inBuildFolder(program))
      std::cerr << "zarnivel: " << program
                << " lies in a build folder; Claude Code's status line stops working when that "
                   "folder goes. Install Zarnivel and run `zarnivel --statusline install` "
                   "again.\n";
    return status;
  }
  if (word == "uninstall") return uninstallStatusLine(setup, std::cout, std::cerr);
  std::cerr << "usage: zarnivel --statusline [install|uninstall]\n";
  return 2;
}

}  // namespace zarnivel
