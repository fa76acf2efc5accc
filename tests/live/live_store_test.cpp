// A self-refreshing store end to end: started with the manual scheduler, fed by
// a session log that grows between timer ticks, calibrated from /usage
// percentages, posting through the recording notifier.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/usage_log.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TestEnvironment;
using testing::UsageLog;
using Posted = RecordingNotifier::Posted;

constexpr Instant kStart = 1'765'800'000.0;          // Monday 2025-12-15 07:00 New York
constexpr Instant kWindowEnd = 1'765'814'400.0;      // the window 06:00-11:00 local
constexpr Instant kNextWeekStart = 1'765'807'200.0;  // Monday 2025-12-15 09:00 local

TEST(LiveStore, GrowingLogPostsEachCrossedLevelOnce) {
  TestEnvironment env(kStart);
  UsageLog log(env.logRoot(), "-home-me-work-acme", "9f1c");
  log.append({.date = kStart - 600, .dollars = 2});

  Store store(StoreMode::Live, env.store());
  Settings settings = store.settings();
  settings.weeklyResetWeekday = 2;  // Monday
  settings.weeklyResetHour = 9;
  store.setSettings(settings);
  env.scheduler.runAll();
  ASSERT_EQ(store.records().size(), 1u);
  // /usage shows 40 % of the window and 20 % of the week used.
  store.calibrate(40, 20);
  ASSERT_EQ(store.settings().windowBudget, 5.0);
  ASSERT_EQ(store.settings().weeklyBudget, 10.0);

  // Each step: usage appended, then the next timer tick and its scan.
  auto tick = [&](double dollars) {
    if (dollars > 0) log.append({.date = env.clock.now() + 10, .dollars = dollars});
    env.clock.advance(30);
    env.scheduler.advance(30);
    env.scheduler.runAll();
  };
  tick(1.5);  // window 70 %, week 35 %
  tick(1.2);  // window 94 %, week 47 %
  tick(3.0);  // window 154 %, week 77 %
  tick(0);    // nothing new
  tick(0.1);  // still above every crossed level

  EXPECT_EQ(store.records().size(), 5u);
  EXPECT_EQ(store.lastScan(), kStart + 150);
  EXPECT_FALSE(store.scanning());
  const std::string windowBody = "Resets at " + env.calendar->shortTime(kWindowEnd) + ".";
  EXPECT_EQ(env.notifier.posted,
            (std::vector<Posted>{
                {"w0.71765796400.0", "5-hour window at 70%", windowBody},
                {"w0.91765796400.0", "5-hour window at 94%", windowBody},
                {"k0.71765202400.0", "Weekly limit at 77%",
                 "Resets " + env.calendar->abbreviatedDateTime(kNextWeekStart) + "."},
            }));
  EXPECT_EQ(env.notifier.permissionRequests, 1);
}

}  // namespace
}  // namespace zarnivel
