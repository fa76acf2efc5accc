#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/platform/calendar.h"
#include "core/platform/clock.h"
#include "core/platform/manual_scheduler.h"
#include "core/platform/paths.h"
#include "core/platform/recording_notifier.h"
#include "core/store/store.h"

namespace zarnivel::testing {

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zarnivel-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Everything a store needs from outside, pinned: a fake clock, the ICU calendar
// in a fixed zone and locale, a temporary home with the settings and data
// folders (so the usage ledger too) inside it, a manual scheduler and a
// recording notifier. No CLAUDE_CONFIG_DIR folders unless a test adds them.
struct TestEnvironment {
  explicit TestEnvironment(Instant now = 1'765'800'000.0,  // 2025-12-15T12:00:00Z
                           const std::string& zone = "America/New_York",
                           const std::string& locale = "en_US")
      : clock(now), calendar(makeIcuCalendar(zone, locale)) {
    paths.home = home.path();
    paths.settingsFolder = home.path() + "/.config/Zarnivel";
    paths.dataFolder = home.path() + "/.local/share/Zarnivel";
  }

  std::string ledgerPath() const { return paths.ledgerPath(); }

  std::string logRoot() const { return paths.logRoot(); }
  StoreEnvironment store() { return {clock, *calendar, paths, scheduler, notifier}; }

  TempDir home;
  FakeClock clock;
  std::unique_ptr<LocalCalendar> calendar;
  Paths paths;
  ManualScheduler scheduler;
  RecordingNotifier notifier;
};

}  // namespace zarnivel::testing
