/*
 * Tests a passive store. Construction loads the settings and creates the settings folder, but it
 * neither scans nor schedules anything. scanNow merges the session logs into one list sorted by
 * date and signals observers once. Every assignment signals every subscriber. figures() shares one
 * snapshot per change and retakes it once it is old or the clock runs backwards. lastPathComponent
 * is checked separately.
 */
#include "core/store/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::SessionLog;
using testing::TestEnvironment;

TEST(PassiveStore, StartsEmptyWithItsSettingsLoadedAndNothingScheduled) {
  TestEnvironment env;
  Settings stored;
  stored.markupPercent = 15;
  stored.weeklyResetWeekday = 2;
  stored.windowBudget = 8;
  std::filesystem::create_directories(env.paths.settingsFolder);
  std::ofstream(env.paths.settingsFolder + "/settings.json") << encodeSettings(stored).value_or("");
  // The log holds a record, so the empty record list below shows that constructing a passive store
  // does not scan.
  SessionLog(env.logRoot(), "p/s.jsonl").usage({.date = 1'765'790'000, .dollars = 1});

  Store store(StoreMode::Passive, env.store());
  EXPECT_TRUE(store.records().empty());
  EXPECT_EQ(store.lastScan(), kDistantPast);
  EXPECT_FALSE(store.scanning());
  EXPECT_EQ(store.settings(), stored);
  // Passive mode leaves no timers, background work or notification permission requests behind.
  EXPECT_EQ(env.scheduler.liveTimers(), 0u);
  EXPECT_EQ(env.scheduler.pendingBackground(), 0u);
  EXPECT_EQ(env.notifier.permissionRequests, 0);
}

TEST(PassiveStore, CreatesTheSettingsFolderAndFallsBackToDefaults) {
  TestEnvironment env;
  // Several levels of this path are missing, so construction must create the intermediate folders
  // as well.
  env.paths.settingsFolder = env.home.path() + "/deep/er/Zarnivel";
  Store store(StoreMode::Passive, env.store());
  EXPECT_TRUE(std::filesystem::is_directory(env.paths.settingsFolder));
  EXPECT_EQ(store.settings(), Settings{});
  EXPECT_EQ(store.settingsPath(), env.paths.settingsFolder + "/settings.json");
}

TEST(PassiveStore, ScanNowSortsStablyAndSignalsOnce) {
  const Instant t = 1'765'790'000;
  TestEnvironment env;
  // Files are read in path order: a.jsonl, then b.jsonl.
  SessionLog(env.logRoot(), "p/a.jsonl")
      .usage({.date = t + 5, .dollars = 1, .cwd = "/a1"})
      .usage({.date = t, .dollars = 1, .cwd = "/a2"})
      .usage({.date = t + 20, .dollars = 1, .cwd = "/a3"});
  SessionLog(env.logRoot(), "p/b.jsonl")
      .usage({.date = t, .dollars = 1, .cwd = "/b1"})
      .usage({.date = t - 5, .dollars = 1, .cwd = "/b2"});
  // The read order is a1, a2, a3, b1, b2. A stable sort by date keeps a2 before b1 at the shared
  // date t, because a.jsonl is read first.
  Store store(StoreMode::Passive, env.store());
  int signals = 0;
  store.subscribe([&] { ++signals; });

  store.scanNow();
  std::vector<std::string> order;
  for (const UsageRecord& r : store.records())
    order.push_back(r.project);
  // Moving the records into place follows one cycle through four of them.
  EXPECT_EQ(order, (std::vector<std::string>{"/b2", "/a2", "/b1", "/a1", "/a3"}));
  EXPECT_EQ(signals, 1);
  // After a scan, lastScan is still kDistantPast and no background work is pending.
  EXPECT_EQ(store.lastScan(), kDistantPast);
  EXPECT_FALSE(store.scanning());
  EXPECT_EQ(env.scheduler.pendingBackground(), 0u);
}

TEST(Observers, EveryAssignmentSignalsUntilUnsubscribed) {
  TestEnvironment env;
  Store store(StoreMode::Passive, env.store());
  int first = 0, second = 0;
  Store::ObserverId id = store.subscribe([&] { ++first; });
  store.subscribe([&] { ++second; });

  store.setSettings(store.settings());  // unchanged values signal too
  store.setSettings(store.settings());
  store.scanNow();  // no logs: still an assignment
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 3);

  // Removes only the first observer; the second keeps being signalled.
  store.unsubscribe(id);
  store.setSettings(store.settings());
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 4);
}

// Every surface an observer updates reads the same snapshot of one change, and
// no surface reads one from before a change or more than a second old.
TEST(Figures, OneSnapshotPerChangeNeverAStaleOne) {
  TestEnvironment env;
  // One record of $2 a minute old, which lies inside the week, so a weekly budget of 8 below gives
  // a week fraction of 0.25.
  SessionLog(env.logRoot(), "p/a.jsonl").usage({.date = env.clock.now() - 60, .dollars = 2});
  Store store(StoreMode::Passive, env.store());
  store.scanNow();
  std::vector<const Figures*> seen;
  // Both observers fetch the snapshot during the same signal. Equal pointers show that the second
  // reused the snapshot the first one retook after the change.
  store.subscribe([&] { seen.push_back(&store.figures()); });
  store.subscribe([&] { seen.push_back(&store.figures()); });

  Settings settings = store.settings();
  settings.menuShows = "week";
  settings.weeklyBudget = 8;
  store.setSettings(settings);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  const Instant taken = store.figures().takenAt;
  EXPECT_EQ(store.figures().shows, "week") << "the change is in the snapshot its signal hands out";
  EXPECT_EQ(store.figures().weekFraction, 0.25);

  // Half a second is below kFiguresMaxAge, so the snapshot taken for the change is still handed
  // out.
  env.clock.advance(0.5);
  EXPECT_EQ(store.figures().takenAt, taken) << "reused within the second";
  env.clock.advance(kFiguresMaxAge);
  EXPECT_EQ(store.figures().takenAt, env.clock.now()) << "retaken once a second old";
  // Moving the clock ten seconds back puts now before takenAt, which forces a retake even though
  // the snapshot is barely old.
  env.clock.advance(-10);
  EXPECT_EQ(store.figures().takenAt, env.clock.now()) << "retaken when the clock goes back";
}

TEST(LastPathComponent, TakesTheFolderName) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Trailing slashes are dropped, a string without a slash comes back whole, and the empty string
  // stays empty.
  for (const Case& c : std::vector<Case>{{"/Users/me/shop", "shop"},
                                         {"/Users/me/shop/", "shop"},
                                         {"(unknown)", "(unknown)"},
                                         {"shop/", "shop"},
                                         {"", ""}}) {
    EXPECT_EQ(lastPathComponent(c.path), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace zarnivel
