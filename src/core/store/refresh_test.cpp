#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "live/usage_log.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TestEnvironment;
using testing::UsageLog;

constexpr Instant kNow = 1'765'800'000.0;  // 2025-12-15T12:00:00Z

// What an observer saw at one change signal.
struct Seen {
  bool scanning;
  size_t records;
  Instant lastScan;
  friend bool operator==(const Seen&, const Seen&) = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{scanning " << s.scanning << ", records " << s.records << ", lastScan "
      << std::to_string(s.lastScan) << "}";
}

std::vector<std::string> keysOf(const Store& store) {
  std::vector<std::string> keys;
  for (const UsageRecord& r : store.records())
    keys.push_back(r.key);
  return keys;
}

TEST(RefreshCycle, FirstTickOneIntervalAfterStartAndTicksDuringAScanAreDropped) {
  TestEnvironment env(kNow);
  Store store(StoreMode::Live, env.store());
  // The constructor starts the first scan at once and asks for permission.
  EXPECT_TRUE(store.scanning());
  EXPECT_EQ(env.scheduler.pendingBackground(), 1u);
  EXPECT_EQ(env.notifier.permissionRequests, 1);
  store.refresh();  // a second call while scanning starts nothing
  EXPECT_EQ(env.scheduler.pendingBackground(), 1u);
  env.scheduler.runAll();
  EXPECT_FALSE(store.scanning());

  env.scheduler.advance(29.9);
  EXPECT_EQ(env.scheduler.pendingBackground(), 0u);
  env.scheduler.advance(0.1);
  EXPECT_TRUE(store.scanning());
  EXPECT_EQ(env.scheduler.pendingBackground(), 1u);

  // The scan outlasts two ticks: neither queues a scan of its own.
  env.scheduler.advance(60);
  EXPECT_EQ(env.scheduler.pendingBackground(), 1u);
  env.scheduler.runAll();
  EXPECT_FALSE(store.scanning());
  EXPECT_EQ(env.scheduler.pendingBackground(), 0u);

  env.scheduler.advance(30);
  EXPECT_TRUE(store.scanning());
  EXPECT_EQ(env.scheduler.pendingBackground(), 1u);
}

TEST(RefreshCycle, ObserversSeeEachFieldChangeAndAnEmptyScanLeavesRecordsAlone) {
  TestEnvironment env(kNow);
  UsageLog log(env.logRoot());
  log.append({.date = kNow - 60, .dollars = 1});
  log.append({.date = kNow - 30, .dollars = 2});
  Store store(StoreMode::Passive, env.store());
  std::vector<Seen> seen;
  store.subscribe([&] {
    seen.push_back({store.scanning(), store.records().size(), store.lastScan()});
  });

  store.refresh();
  env.scheduler.runAll();
  EXPECT_EQ(
      seen,
      (std::vector<Seen>{
          {true, 0, kDistantPast}, {true, 2, kDistantPast}, {true, 2, kNow}, {false, 2, kNow}}));

  seen.clear();
  env.clock.advance(30);
  store.refresh();
  env.scheduler.runAll();
  EXPECT_EQ(seen,
            (std::vector<Seen>{{true, 2, kNow}, {true, 2, kNow + 30}, {false, 2, kNow + 30}}));
}

TEST(RefreshCycle, LateDiscoveredOlderRecordsLandInDateOrderAfterHeldTies) {
  TestEnvironment env(kNow);
  UsageLog first(env.logRoot(), "b-proj", "first");
  first.append({.date = kNow - 300, .dollars = 1});  // msg_first_1
  first.append({.date = kNow - 100, .dollars = 1});  // msg_first_2
  Store store(StoreMode::Passive, env.store());
  store.refresh();
  env.scheduler.runAll();

  // A file found later, holding older messages and one dated like a held one.
  UsageLog late(env.logRoot(), "a-proj", "late");
  late.append({.date = kNow - 100, .dollars = 1});  // msg_late_1
  late.append({.date = kNow - 400, .dollars = 1});  // msg_late_2
  late.append({.date = kNow - 200, .dollars = 1});  // msg_late_3
  store.refresh();
  env.scheduler.runAll();

  EXPECT_EQ(keysOf(store),
            (std::vector<std::string>{"msg_late_2|req_2", "msg_first_1|req_1", "msg_late_3|req_3",
                                      "msg_first_2|req_2", "msg_late_1|req_1"}));
}

// A store that goes away while its scan is under way: the scan finishes on the
// scanner it holds, and the result is dropped without touching the store.
TEST(RefreshCycle, StoreDestroyedMidScanDropsTheResult) {
  for (const bool backgroundRanFirst : {false, true}) {
    SCOPED_TRACE(backgroundRanFirst ? "destroyed before the main-thread half"
                                    : "destroyed before the scan ran");
    TestEnvironment env(kNow);
    UsageLog log(env.logRoot());
    log.append({.date = kNow - 60, .dollars = 50});
    auto store = std::make_unique<Store>(StoreMode::Live, env.store());
    Settings settings = store->settings();
    settings.windowBudget = 1;
    store->setSettings(settings);
    if (backgroundRanFirst) {
      EXPECT_EQ(env.scheduler.runBackground(), 1u);
    }
    store.reset();
    env.scheduler.runAll();
    env.scheduler.advance(60);  // the timer went with the store
    EXPECT_EQ(env.scheduler.pendingBackground(), 0u);
    EXPECT_TRUE(env.notifier.posted.empty());
  }
}

}  // namespace
}  // namespace zarnivel
