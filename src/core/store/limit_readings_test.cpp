#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/limits/limits_file.h"
#include "core/store/store.h"
#include "core/store/time_figures.h"
#include "support/local_time.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::newYorkWinter;
using testing::SessionLog;
using testing::TestEnvironment;

const Instant kNoon = newYorkWinter(2025, 12, 15, 12);
// The walked window opens at 09:00 with the 09:30 request; Claude Code's
// window ends at 16:00, so it started at 11:00. Its week resets in five days.
const Instant kWindowReset = newYorkWinter(2025, 12, 15, 16);
const Instant kWeekReset = kNoon + 5 * 86400;

class LimitReadings : public ::testing::Test {
 protected:
  LimitReadings() : env(kNoon) {
    SessionLog(env.logRoot(), "-work-shop/s1.jsonl")
        .usage({.date = kNoon - 3 * 86400, .dollars = 49.30})
        .usage({.date = kNoon - 2.5 * 3600, .dollars = 1.00})
        .usage({.date = kNoon - 600, .dollars = 3.20});
  }

  // Claude Code's state file with a cached reading, replaced as Claude Code
  // does (a new file renamed over the old one).
  void writeCache(double windowPercent, double weekPercent, Instant fetchedAt) {
    const std::string path = env.home.path() + "/.claude.json";
    {
      std::ofstream out(path + ".tmp");
      out << R"({"projects": {}, "cachedUsageUtilization": {"fetchedAtMs": )"
          << static_cast<long long>(fetchedAt * 1000)
          << R"(, "utilization": {"five_hour": {"utilization": )" << windowPercent
          << R"(, "resets_at": )" << static_cast<long long>(kWindowReset)
          << R"(}, "seven_day": {"utilization": )" << weekPercent << R"(, "resets_at": )"
          << static_cast<long long>(kWeekReset) << "}}}}";
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
  }

  Store& open() {
    store = std::make_unique<Store>(StoreMode::Passive, env.store());
    store->scanNow();
    return *store;
  }

  void setAutomatic(bool on) {
    Settings settings = store->settings();
    settings.calibrateFromClaudeCode = on;
    store->setSettings(settings);
  }

  TestEnvironment env;
  std::unique_ptr<Store> store;
};

TEST_F(LimitReadings, OfficialPeriodsReplaceTheWalkedOnesWhileTheyLast) {
  Store& walked = open();
  const std::optional<Window> walkedWindow = walked.currentWindow();
  ASSERT_EQ(walkedWindow, (Window{kNoon - 3 * 3600, kNoon + 2 * 3600}));
  EXPECT_DOUBLE_EQ(walked.windowCost(), 4.20);
  EXPECT_DOUBLE_EQ(walked.weekCost(), 53.50);

  writeCache(40, 35, kNoon);
  Store& official = open();
  EXPECT_EQ(official.currentWindow(), (Window{kWindowReset - 5 * 3600, kWindowReset}));
  EXPECT_DOUBLE_EQ(official.windowCost(), 3.20);
  EXPECT_EQ(official.weekStart(), kWeekReset - 7 * 86400);
  EXPECT_DOUBLE_EQ(official.weekCost(), 4.20);

  // Switched off, the readings are ignored and every figure is the walked one.
  setAutomatic(false);
  EXPECT_EQ(official.currentWindow(), walkedWindow);
  EXPECT_DOUBLE_EQ(official.weekCost(), 53.50);
  EXPECT_TRUE(official.limits().empty());
  setAutomatic(true);

  // Once the window's reset has passed, the walk decides again (here: no
  // window at all, nothing was used since); the week's reading still holds.
  env.clock.set(kWindowReset + 1);
  EXPECT_EQ(official.currentWindow(), std::nullopt);
  EXPECT_EQ(official.weekStart(), kWeekReset - 7 * 86400);
  env.clock.set(kWeekReset);
  EXPECT_TRUE(official.limits().empty());
}

TEST_F(LimitReadings, CalibratesAsCalibrateDoesOverTheOfficialPeriod) {
  writeCache(40, 35, kNoon);
  Store& s = open();
  ASSERT_TRUE(s.calibratesFromLimits());
  ASSERT_TRUE(s.settings().windowBudget && s.settings().weeklyBudget);
  EXPECT_DOUBLE_EQ(*s.settings().windowBudget, 3.20 / 0.40);
  EXPECT_DOUBLE_EQ(*s.settings().weeklyBudget, 4.20 / 0.35);
  EXPECT_EQ(s.settings().windowCalibratedAt, kNoon);
  EXPECT_NEAR(*s.windowFraction(), 0.40, 1e-12);
  EXPECT_NEAR(*s.weekFraction(), 0.35, 1e-12);

  // Typing the same percentages gives the same budgets.
  const Settings automatic = s.settings();
  s.calibrate(40, 35);
  EXPECT_DOUBLE_EQ(*s.settings().windowBudget, *automatic.windowBudget);
  EXPECT_DOUBLE_EQ(*s.settings().weeklyBudget, *automatic.weeklyBudget);
}

TEST_F(LimitReadings, CountsOnlyWhatCameBeforeTheReading) {
  // The reading was taken before the 11:50 request.
  writeCache(10, 35, kNoon - 1200);
  Store& s = open();
  EXPECT_EQ(s.settings().windowBudget, std::nullopt) << "the window cost nothing by then";
  EXPECT_DOUBLE_EQ(*s.settings().weeklyBudget, 1.00 / 0.35);
}

TEST_F(LimitReadings, HandSetBudgetsLastUntilANewerReading) {
  writeCache(40, 35, kNoon - 60);
  Store& s = open();
  s.calibrate(80, 70);  // typed by hand after the reading
  const Settings typed = s.settings();
  EXPECT_DOUBLE_EQ(*typed.windowBudget, 4.0);

  writeCache(45, 35, kNoon - 30);
  s.readLimits();
  EXPECT_EQ(s.settings(), typed) << "a reading taken before the typing";
  env.clock.set(kNoon + 60);
  writeCache(3, 4, kNoon + 60);
  s.readLimits();
  EXPECT_EQ(s.settings().windowBudget, typed.windowBudget) << "under 5 % says too little";
  EXPECT_EQ(s.settings().weeklyBudget, typed.weeklyBudget);

  setAutomatic(false);
  env.clock.set(kNoon + 120);
  writeCache(50, 50, kNoon + 120);
  s.readLimits();
  EXPECT_EQ(s.settings().windowBudget, typed.windowBudget) << "switched off";

  setAutomatic(true);
  env.clock.set(kNoon + 180);
  writeCache(50, 50, kNoon + 180);
  s.readLimits();
  EXPECT_DOUBLE_EQ(*s.settings().windowBudget, 3.20 / 0.50);
  EXPECT_DOUBLE_EQ(*s.settings().weeklyBudget, 4.20 / 0.50);
  EXPECT_EQ(s.settings().weeklyCalibratedAt, kNoon + 180);
}

TEST_F(LimitReadings, AReadingStampedAheadIsDatedNowAndANewerOneStillWins) {
  writeCache(20, 35, kNoon + 5 * 365 * 86400.0);
  Store& s = open();
  EXPECT_EQ(s.settings().windowCalibratedAt, kNoon);
  EXPECT_DOUBLE_EQ(*s.settings().windowBudget, 3.20 / 0.20);

  env.clock.set(kNoon + 60);
  writeCache(80, 35, kNoon + 60);
  s.readLimits();
  EXPECT_DOUBLE_EQ(*s.settings().windowBudget, 3.20 / 0.80);
  EXPECT_NEAR(*s.windowFraction(), 0.80, 1e-12);

  // A budget dated ahead by an earlier version gives way to the next reading.
  Settings stored = s.settings();
  stored.windowCalibratedAt = kNoon + 86400;
  s.setSettings(stored);
  env.clock.set(kNoon + 120);
  writeCache(90, 35, kNoon + 120);
  s.readLimits();
  EXPECT_DOUBLE_EQ(*s.settings().windowBudget, 3.20 / 0.90);
}

TEST_F(LimitReadings, StatusLineReadingsCountAndTheHighestWins) {
  writeCache(20, 35, kNoon - 300);
  // A session's feed saw more of the same window later.
  env.paths.stateFolder = env.home.path() + "/state";
  std::vector<LimitReading> fed = {
      {LimitPeriod::Window, 40, kWindowReset, kNoon, kNoon, LimitSource::StatusLine}};
  ASSERT_TRUE(limits_file::record(limits_file::path(env.paths), fed, kNoon));
  Store& s = open();
  ASSERT_TRUE(s.limits().window && s.limits().week);
  EXPECT_EQ(s.limits().window->percent, 40);
  EXPECT_EQ(s.limits().week->percent, 35);
  EXPECT_DOUBLE_EQ(*s.settings().windowBudget, 3.20 / 0.40);

  // A later render of the feed is picked up at the next read.
  env.clock.set(kNoon + 30);
  fed[0].percent = 60;
  fed[0].takenAt = fed[0].seenAt = kNoon + 30;
  ASSERT_TRUE(limits_file::record(limits_file::path(env.paths), fed, kNoon + 30));
  s.readLimits();
  EXPECT_DOUBLE_EQ(*s.settings().windowBudget, 3.20 / 0.60);
}

}  // namespace
}  // namespace zarnivel
