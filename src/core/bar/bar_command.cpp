#include "core/bar/bar_command.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "core/bar/status_publisher.h"
#include "core/platform/thread_scheduler.h"
#include "core/store/passive_world.h"

namespace zarnivel::BarCommand {

namespace {

// Writes all of `text`; false when the descriptor refuses it (a reader that
// has gone, a closed descriptor).
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd wait{fd, POLLOUT, 0};
      ::poll(&wait, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(stopPipe[1], &byte, 1);
}

}  // namespace

BarOutput once(BarFormat format, StoreEnvironment env, const std::string& statusPath) {
  if (std::optional<Figures> figures = readFreshStatusFile(statusPath, env.clock.now()))
    return formatBar(format, *figures, env.calendar);
  Store store(StoreMode::Passive, env);
  // Nothing new in the logs since the ledger was written: its records of
  // the periods shown are the figures, and there is nothing to write.
  const bool scanned = !store.takeRecentFromLedger();
  if (scanned) store.scanNow();
  Figures figures = store.figures();
  figures.scanTime = env.clock.now();
  BarOutput output = formatBar(format, figures, env.calendar);
  writeStatusFile(statusPath, figures);
  if (scanned) store.saveHistory();
  return output;
}

void follow(const FollowOptions& options, const Clock& clock, const LocalCalendar& calendar,
            Paths paths) {
  ThreadScheduler scheduler;
  PassiveWorld world(clock, calendar, std::move(paths));
  Store store(StoreMode::Passive, world.environment(scheduler));
  StatusPublisher publisher(store, options.statusPath);

  std::string last;
  const auto print = [&](bool always) {
    if (store.scanning() && !last.empty()) {
      // Mid-scan the records may be half merged: repeat the last line.
      if (always && !writeAll(options.outFd, last)) scheduler.stop();
      return;
    }
    if (store.scanning() || store.lastScan() == kDistantPast) return;
    std::string line = formatBarLine(options.format, store.figures(), calendar);
    if (!always && line == last) return;
    if (!writeAll(options.outFd, line)) scheduler.stop();
    last = std::move(line);
  };

  const Store::ObserverId observer = store.subscribe([&] { print(false); });
  store.refresh();
  auto refreshTimer = scheduler.scheduleRepeating(options.refreshSeconds, [&] { store.refresh(); });
  auto heartbeat = scheduler.scheduleRepeating(options.heartbeatSeconds, [&] { print(true); });

  // Events 0: poll reports only an error or hang-up, which is how a pipe says
  // that its reader has gone.
  scheduler.watch(options.outFd, 0, [&](short) { scheduler.stop(); });
  if (options.stopFd >= 0)
    scheduler.watch(options.stopFd, POLLIN, [&](short) { scheduler.stop(); });
  if (options.inFd >= 0) {
    scheduler.watch(options.inFd, POLLIN, [&](short) {
      char buffer[4096];
      const ssize_t n = ::read(options.inFd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) scheduler.unwatch(options.inFd);
    });
  }
  scheduler.run();
  store.unsubscribe(observer);
  if (options.exitWithoutWaiting && scheduler.busy()) {
    // The scan has nothing to keep that the next run would not find again.
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

int run(std::string_view formatName, bool followMode) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::optional<BarFormat> format =
      formatName.empty() ? BarFormat::Waybar : parseBarFormat(formatName);
  if (!format) {
    std::fprintf(stderr,
                 "zarnivel: unknown bar format \"%.*s\" (waybar, i3blocks, i3status-rust, "
                 "polybar, tmux, plain, json)\n",
                 static_cast<int>(formatName.size()), formatName.data());
    writeAll(STDOUT_FILENO, formatBarNoData(BarFormat::Plain).text);
    return 0;
  }
  // The process ends right after printing: the process's world is left to
  // the exit.
  try {
    PassiveWorld& world = PassiveWorld::process();
    if (!followMode) {
      const BarOutput output = once(*format, world.environment(), statusFilePath(world.paths()));
      writeAll(STDOUT_FILENO, output.text);
      return output.exitStatus;
    }
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
      struct sigaction action {};
      action.sa_handler = onStopSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      for (int signal : {SIGTERM, SIGINT})
        ::sigaction(signal, &action, nullptr);
    }
    FollowOptions options;
    options.format = *format;
    options.stopFd = stopPipe[0];
    options.statusPath = statusFilePath(world.paths());
    options.exitWithoutWaiting = true;
    follow(options, world.clock(), world.calendar(), world.paths());
    return 0;
  } catch (...) {
    // Nothing is worth a failed bar module: say that there is no data.
    writeAll(STDOUT_FILENO, formatBarNoData(*format).text);
    return 0;
  }
}

}  // namespace zarnivel::BarCommand
