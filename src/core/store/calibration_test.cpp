/*
 * Tests how Store::calibrate turns a percentage already used into a stored budget (cost divided by
 * the percentage as a fraction) and how windowFraction and weekFraction then divide the current
 * cost by that budget. The fixture scans one log whose records cost 49.30 three days before noon
 * and 3.20 ten minutes before, then counts every observer signal. Each positive percentage should
 * cause one settings change and one signal. Zero or negative percentages should leave the budgets
 * as they were, and a zero budget should report no fraction.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/store/store.h"
#include "support/local_time.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::newYorkWinter;
using testing::SessionLog;
using testing::TestEnvironment;

const Instant kNoon = newYorkWinter(2025, 12, 15, 12);

// A running window that has cost 3.20 and a rolling week that has cost 52.50.
class Calibration : public ::testing::Test {
 protected:
  Calibration() : env(kNoon) {
    SessionLog(env.logRoot(), "-work-shop/s1.jsonl")
        .usage({.date = kNoon - 3 * 86400, .dollars = 49.30})
        .usage({.date = kNoon - 600, .dollars = 3.20});
    store = std::make_unique<Store>(StoreMode::Passive, env.store());
    store->scanNow();
    // Subscribing after the scan means only the signals of later settings changes are counted.
    store->subscribe([this] { ++signals; });
  }

  void setBudgets(std::optional<double> window, std::optional<double> week) {
    Settings settings = store->settings();
    settings.windowBudget = window;
    settings.weeklyBudget = week;
    store->setSettings(settings);
    // Reset after this helper's own setSettings, so a case compares only the signals that
    // calibrate sends.
    signals = 0;
  }

  TestEnvironment env;
  std::unique_ptr<Store> store;
  int signals = 0;
};

TEST_F(Calibration, EachPercentageSetsItsOwnBudget) {
  struct Case {
    const char* name;
    std::optional<double> windowPercent, weekPercent;
    std::optional<double> windowBefore, weekBefore;
    std::optional<double> windowAfter, weekAfter;
    int signals;
  };
  // Worked through with window cost 3.20 and week cost 52.50: 40 gives 3.20/0.40 = 8.0, 35 gives
  // 52.50/0.35 = 150.0, 20 gives 262.5, and 200 gives 52.50/2.0 = 26.25.
  const std::vector<Case> cases = {
      {"both", 40, 35, std::nullopt, std::nullopt, 8.0, 150.0, 2},
      {"only the week", std::nullopt, 20, 7.0, std::nullopt, 7.0, 262.5, 1},
      {"only the window", 40, std::nullopt, std::nullopt, 9.0, 8.0, 9.0, 1},
      {"zero keeps an earlier budget", 0, 0, 7.0, 9.0, 7.0, 9.0, 0},
      {"zero leaves an absent budget absent", 0, 0, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, 0},
      {"negative percentages change nothing", -5, -5, 7.0, 9.0, 7.0, 9.0, 0},
      {"above 100 gives a budget below the cost", 120, 200, std::nullopt, std::nullopt, 3.20 / 1.2,
       26.25, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setBudgets(c.windowBefore, c.weekBefore);
    store->calibrate(c.windowPercent, c.weekPercent);
    EXPECT_EQ(signals, c.signals);
    ASSERT_EQ(store->settings().windowBudget.has_value(), c.windowAfter.has_value());
    ASSERT_EQ(store->settings().weeklyBudget.has_value(), c.weekAfter.has_value());
    if (c.windowAfter) {
      EXPECT_NEAR(*store->settings().windowBudget, *c.windowAfter, 1e-9);
    }
    if (c.weekAfter) {
      EXPECT_NEAR(*store->settings().weeklyBudget, *c.weekAfter, 1e-9);
    }
  }
}

TEST_F(Calibration, FractionsFollowTheBudgets) {
  store->calibrate(40, 35);
  ASSERT_TRUE(store->windowFraction());
  ASSERT_TRUE(store->weekFraction());
  // 3.20/8.0 = 0.40: the fraction read right after calibrating is the percentage that was given.
  EXPECT_NEAR(*store->windowFraction(), 0.40, 1e-12);
  EXPECT_NEAR(*store->weekFraction(), 0.35, 1e-12);
  // The calibrated budgets are what the settings file now holds.
  EXPECT_EQ(SettingsFile(env.paths.settingsFolder).load(), store->settings());

  store->calibrate(120, std::nullopt);
  EXPECT_NEAR(*store->windowFraction(), 1.2, 1e-12);
  // Spending goes on (the last record is 10 minutes old), so the budget is used up now.
  EXPECT_EQ(store->windowRunsOutAt(), kNoon);
}

TEST_F(Calibration, WithoutAWindowTheBudgetBecomesZeroAndShowsNoFraction) {
  env.clock.set(kNoon + 6 * 3600);  // the 11:00-16:00 window is over
  store->calibrate(10, std::nullopt);
  // After the window ends its cost is 0, so 0/0.10 stores a budget of zero, which counts as
  // uncalibrated.
  EXPECT_EQ(store->settings().windowBudget, 0.0);
  EXPECT_FALSE(store->windowFraction());
  EXPECT_FALSE(store->windowRunsOutAt());

  // A zero weekly budget that is set directly also gives no fraction.
  setBudgets(std::nullopt, 0.0);
  EXPECT_FALSE(store->weekFraction());
}

}  // namespace
}  // namespace zarnivel
