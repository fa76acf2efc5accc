#pragma once

#include <string>
#include <string_view>

#include "core/bar/bar_format.h"
#include "core/platform/calendar.h"
#include "core/platform/clock.h"
#include "core/platform/paths.h"
#include "core/store/store.h"

// `--bar[=FORMAT]` and `--bar --follow`: the figure for status bars, without
// Qt and without a display. Neither ever fails a bar: any problem prints the
// format's no-data text, and the exit status is 0 except i3blocks' 33 at
// critical.
namespace zarnivel::BarCommand {

// One run's figures: from the status file at `statusPath` when it is fresh
// (see readFreshStatusFile), else from one synchronous scan with a passive
// store in `env`, as the text report does (ledger included: what it lacks is
// written after the figures are printed, and the status file is written with
// the scan's figures). `env.scheduler` is never run. Returns what to print.
BarOutput once(BarFormat format, StoreEnvironment env, const std::string& statusPath);

struct FollowOptions {
  BarFormat format = BarFormat::Waybar;
  double refreshSeconds = kRefreshIntervalSeconds;
  // A line is printed at least this often, changed or not.
  double heartbeatSeconds = 60;
  int outFd = 1;
  // Read and thrown away (i3blocks sends clicks there); -1 for none.
  int inFd = 0;
  // The loop ends when this descriptor becomes readable; -1 for none.
  int stopFd = -1;
  // Empty: no status file.
  std::string statusPath;
  // When the loop ends with a scan still running, end the process at once
  // with status 0 instead of waiting for the scan.
  bool exitWithoutWaiting = false;
};

// Keeps a passive store in the given world, refreshed incrementally every
// refreshSeconds on a ThreadScheduler (the store's own refresh cycle with its
// ledger), and writes formatBarLine() to outFd once the first scan is applied,
// then whenever the line changes and every heartbeatSeconds. Keeps the status
// file current. Returns when stopFd is readable, when outFd's reader has gone
// or a write to it fails; a scan still running is waited for unless
// exitWithoutWaiting.
void follow(const FollowOptions& options, const Clock& clock, const LocalCalendar& calendar,
            Paths paths);

// The real thing for main(): `formatName` empty means waybar; an unknown name
// is reported on standard error and prints the plain no-data text. Standard
// output, the process's clock, zone, locale and folders. With `follow`,
// SIGTERM and SIGINT end the loop and the process exits 0 without waiting for
// a scan; SIGPIPE is ignored for the rest of the process. Returns the exit
// status.
int run(std::string_view formatName, bool follow);

}  // namespace zarnivel::BarCommand
