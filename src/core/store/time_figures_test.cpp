/*
 * Tests the time arithmetic on hand-built records and through a passive store that scans a session
 * log. Covered are window chaining with its 24-hour cut-off and strict end, hour alignment in a
 * half-hour zone, and range slicing against a plain filter. Also covered are the cases of the
 * run-out estimate, the store's period costs and burn rate, future-dated records and an empty log.
 * The last test checks how the reset setting picks the week's start across daylight-saving
 * changes.
 */
#include "core/store/time_figures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/local_time.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::newYorkWinter;
using testing::SessionLog;
using testing::TestEnvironment;
using testing::utc;

// Monday 2025-12-15 and the days around it, New York (standard time).
Instant today(int hour, int minute = 0, double second = 0) {
  return newYorkWinter(2025, 12, 15, hour, minute, second);
}
Instant yesterday(int hour, int minute = 0, double second = 0) {
  return newYorkWinter(2025, 12, 14, hour, minute, second);
}
Instant tomorrow(int hour, int minute = 0, double second = 0) {
  return newYorkWinter(2025, 12, 16, hour, minute, second);
}

// Each record costs 1 and keeps the order given, so callers must list dates oldest first, as the
// figures functions require.
std::vector<UsageRecord> recordsAt(const std::vector<Instant>& dates) {
  std::vector<UsageRecord> records;
  for (Instant date : dates) {
    UsageRecord record;
    record.date = date;
    record.cost = 1;
    records.push_back(record);
  }
  return records;
}

TEST(CurrentWindow, ChainsWindowsFromTheOldestRecord) {
  struct Case {
    const char* name;
    std::vector<Instant> records;
    Instant now;
    std::optional<Window> expected;
  };
  const std::vector<Case> cases = {
      {"no records", {}, today(12), std::nullopt},
      {"first message at 14:37 opens 14:00 to 19:00",
       {today(14, 37)},
       today(15),
       Window{today(14), today(19)}},
      {"14:37 and 18:59:59 share one window",
       {today(14, 37), today(18, 59, 59)},
       today(18, 59, 59.5),
       Window{today(14), today(19)}},
      {"a record at exactly 19:00 opens the next window",
       {today(14, 37), today(18, 59, 59), today(19)},
       today(19, 30),
       Window{today(19), tomorrow(0)}},
      {"a window that ends exactly now is over", {today(9, 10)}, today(14), std::nullopt},
      {"a window that ends just after now is running",
       {today(9, 10)},
       today(13, 59, 59.999),
       Window{today(9), today(14)}},
      // Opened by the 10:40 record, the chain runs 10-15, 18-23, 02-07, 10-15; a
      // walk that ignored the oldest record would end in 06-11.
      {"the oldest record, older than 24 hours, opens the first window",
       {yesterday(10, 40), yesterday(12, 30), yesterday(14, 30), yesterday(18, 30),
        yesterday(22, 30), today(2, 30), today(6, 30), today(10, 30)},
       today(12),
       Window{today(10), today(15)}},
      // Skipping the record at the cut-off gives 16-21, 00-05, 08-13; chaining it
      // would give 12-17, 20-01, 04-09.
      {"a record exactly 24 hours old counts as older",
       {yesterday(5), yesterday(12), yesterday(16, 30), yesterday(20, 30), today(0, 30),
        today(4, 30), today(8, 30)},
       today(12),
       Window{today(8), today(13)}},
      {"a record just inside 24 hours is chained",
       {yesterday(5), yesterday(12, 0, 0.001), yesterday(16, 30), yesterday(20, 30), today(0, 30),
        today(4, 30), today(8, 30)},
       today(12),
       std::nullopt},
      {"a record dated in the future opens the window it falls in",
       {today(9), tomorrow(3, 15)},
       today(12),
       Window{tomorrow(3), tomorrow(8)}},
  };
  TestEnvironment env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(figures::currentWindow(recordsAt(c.records), c.now, *env.calendar), c.expected);
  }
}

TEST(CurrentWindow, AlignsToTheLocalHourInAHalfHourZone) {
  // Half-hour offset: the local hour start of 14:00 falls at 08:30 UTC, not on a UTC hour.
  TestEnvironment env(0, "Asia/Kolkata");    // UTC+05:30
  Instant record = utc(2025, 12, 15, 9, 7);  // 14:37 local
  // Now is one minute after the record, so the window opened by the record is still running.
  auto window = figures::currentWindow(recordsAt({record}), record + 60, *env.calendar);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->start, utc(2025, 12, 15, 8, 30));
  EXPECT_EQ(window->end, utc(2025, 12, 15, 13, 30));
}

TEST(RecordsInRange, MatchesAFilterOfTheStoredOrder) {
  // Three records share date 2. Costs 0 to 4 tell them apart, so the comparison also checks their
  // order.
  std::vector<UsageRecord> records = recordsAt({1, 2, 2, 2, 3});
  for (size_t i = 0; i < records.size(); ++i)
    records[i].cost = static_cast<double>(i);
  // The bounds fall on, between and beyond the dates; pairs with `to` before `from` must give
  // nothing.
  const std::vector<Instant> bounds = {0.5, 1, 1.5, 2, 2.5, 3, 3.5, kFarFuture};
  for (Instant from : bounds) {
    for (Instant to : bounds) {
      std::vector<UsageRecord> expected;
      for (const UsageRecord& r : records)
        if (from <= r.date && r.date < to) expected.push_back(r);
      auto found = figures::records(records, from, to);
      EXPECT_EQ(std::vector<UsageRecord>(found.begin(), found.end()), expected)
          << "from " << from << " to " << to;
    }
  }
}

TEST(WindowRunsOut, EstimatesOnlyWithinTheWindow) {
  const Instant now = 1'000'000;
  // Both windows opened an hour ago and differ only in how much time is left.
  const Window endsIn3h{now - 3600, now + 3 * 3600};
  const Window endsIn2h{now - 3600, now + 2 * 3600};
  struct Case {
    const char* name;
    std::optional<double> budget;
    std::optional<Window> window;
    double cost;
    double burn;
    std::optional<Instant> expected;
  };
  // Remaining 10 − 4 = 6 at 3 per hour lasts 2 hours. That is inside a window with 3 hours left,
  // but it lands exactly on the end of one with 2 hours left. A zero budget with no cost leaves 0
  // remaining, which counts as used up.
  const std::vector<Case> cases = {
      {"no budget", std::nullopt, endsIn3h, 4, 3, std::nullopt},
      {"no window", 10.0, std::nullopt, 0, 3, std::nullopt},
      {"no spending", 10.0, endsIn3h, 4, 0, std::nullopt},
      {"budget exceeded", 10.0, endsIn3h, 12, 1, now},
      {"budget exactly used", 10.0, endsIn3h, 10, 1, now},
      {"zero budget", 0.0, endsIn3h, 0, 1, now},
      {"runs out before the window ends", 10.0, endsIn3h, 4, 3, now + 2 * 3600},
      {"runs out exactly when the window ends", 10.0, endsIn2h, 4, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(figures::windowRunsOutAt(c.budget, c.window, c.cost, c.burn, now), c.expected);
  }
}

// The store's figures over records read from a session log.
class StoreFigures : public ::testing::Test {
 protected:
  // The fixture's clock stands at 12:00 on the Monday.
  StoreFigures() : env(today(12)) {}

  // Logs must be written before this call, since the store reads them only in this scan.
  std::unique_ptr<Store> scan() {
    auto store = std::make_unique<Store>(StoreMode::Passive, env.store());
    store->scanNow();
    return store;
  }

  TestEnvironment env;
  SessionLog log{env.logRoot(), "-work-shop/s1.jsonl"};
};

TEST_F(StoreFigures, PeriodCostsBurnRateAndRunOut) {
  log.usage({.date = newYorkWinter(2025, 12, 7, 10), .dollars = 100})  // before the week
      .usage({.date = yesterday(23, 59, 59), .dollars = 1})
      .usage({.date = today(0), .dollars = 2})
      .usage({.date = today(11, 29, 59), .dollars = 16})  // opens 11:00-16:00
      .usage({.date = today(11, 30), .dollars = 0.5})     // first of the last 30 minutes
      .usage({.date = today(11, 35), .dollars = 4});
  auto store = scan();
  Settings settings;
  settings.windowBudget = 40;
  store->setSettings(settings);

  // Counted from local midnight: 2 + 16 + 0.5 + 4 = 22.5; the record at 23:59:59 belongs to
  // yesterday.
  EXPECT_EQ(store->todayCost(), 22.5);
  // Today's 22.5 plus yesterday's 1; the 100 lies before the week.
  EXPECT_EQ(store->weekCost(), 23.5);
  // Past the cut-off, 23:59:59 opens 23:00 to 04:00 and midnight falls inside it. 11:29:59 then
  // opens 11:00 to 16:00.
  EXPECT_EQ(store->currentWindow(), (Window{today(11), today(16)}));
  // Counted from 11:00: 16 + 0.5 + 4.
  EXPECT_EQ(store->windowCost(), 20.5);
  // From 11:30: 0.5 + 4 = 4.5, doubled.
  EXPECT_EQ(store->burnPerHour(), 9);
  auto runsOut = store->windowRunsOutAt();
  ASSERT_TRUE(runsOut);
  // 40 − 20.5 = 19.5 left at 9 per hour lasts about 2.17 hours from noon, before 16:00.
  EXPECT_NEAR(*runsOut, today(12) + 19.5 / 9 * 3600, 1e-6);  // 14:10

  // An hour later the same spending would last beyond the window's end.
  env.clock.set(today(13));
  // At 13:00 the last 30 minutes start at 12:30 and hold no records, so the rate is 0 and there is
  // no estimate.
  EXPECT_EQ(store->burnPerHour(), 0);
  EXPECT_FALSE(store->windowRunsOutAt());
}

TEST_F(StoreFigures, RecordsDatedInTheFutureCountEverywhere) {
  log.usage({.date = yesterday(20), .dollars = 1})
      .usage({.date = today(9), .dollars = 2})
      .usage({.date = tomorrow(3, 15), .dollars = 8});
  auto store = scan();
  // Today's cost runs past tonight's midnight: 2 + 8 = 10.
  EXPECT_EQ(store->todayCost(), 10);
  EXPECT_EQ(store->weekCost(), 11);
  // 20:00 opens 20:00 to 01:00, 9:00 opens 9:00 to 14:00, and tomorrow's 3:15 opens 3:00 to 8:00.
  // That window ends after now and holds only the 8.
  EXPECT_EQ(store->windowCost(), 8);
}

TEST_F(StoreFigures, NoRecordsGiveZeroFigures) {
  auto store = scan();
  Settings settings;
  // A budget is set, so the absent run-out time comes only from the missing window and rate.
  settings.windowBudget = 10;
  store->setSettings(settings);
  EXPECT_EQ(store->todayCost(), 0);
  EXPECT_EQ(store->weekCost(), 0);
  EXPECT_EQ(store->windowCost(), 0);
  EXPECT_EQ(store->burnPerHour(), 0);
  EXPECT_FALSE(store->currentWindow());
  EXPECT_FALSE(store->windowRunsOutAt());
}

TEST(WeekStart, FollowsTheResetSetting) {
  struct Case {
    const char* name;
    Instant now;
    int64_t weekday;
    int64_t hour;
    Instant expected;
  };
  // Weekday 1 is Sunday, so 2 is Monday and 7 is Saturday; 604800 is seven days in seconds.
  const Instant mondayMorning = today(10, 15);
  const Instant afterSpringForward = utc(2026, 3, 10, 16);  // Tuesday 12:00 EDT
  // A reset at exactly now is not before now, so it gives the previous Monday. The skipped 2:00
  // becomes 3:00 daylight time, 07:00 UTC. The repeated 1:00 takes its first, daylight-time
  // occurrence, 05:00 UTC.
  const std::vector<Case> cases = {
      {"rolling week", mondayMorning, 0, 9, mondayMorning - 604800},
      {"rolling week across the spring change", afterSpringForward, 0, 0,
       afterSpringForward - 604800},
      {"a weekday below 1 is a rolling week", mondayMorning, -3, 9, mondayMorning - 604800},
      {"Monday 9:00, now Monday 10:15", mondayMorning, 2, 9, today(9)},
      {"Monday 9:00, now Monday 8:59", today(8, 59), 2, 9, newYorkWinter(2025, 12, 8, 9)},
      {"Monday 9:00, now exactly Monday 9:00", today(9), 2, 9, newYorkWinter(2025, 12, 8, 9)},
      {"Saturday 23:00", mondayMorning, 7, 23, newYorkWinter(2025, 12, 13, 23)},
      {"Sunday 2:00 skipped by the spring change starts at 3:00 EDT", utc(2026, 3, 8, 16), 1, 2,
       utc(2026, 3, 8, 7)},
      {"Sunday 1:00 repeated by the autumn change starts at its first occurrence",
       utc(2026, 11, 1, 17), 1, 1, utc(2026, 11, 1, 5)},
      {"weekday 8 falls back to a rolling week", mondayMorning, 8, 9, mondayMorning - 604800},
      {"hour 24 falls back to a rolling week", mondayMorning, 2, 24, mondayMorning - 604800},
      {"hour -1 falls back to a rolling week", mondayMorning, 2, -1, mondayMorning - 604800},
  };
  TestEnvironment env;
  // One store serves all cases; each case sets the clock and replaces the settings before reading.
  Store store(StoreMode::Passive, env.store());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.clock.set(c.now);
    Settings settings;
    settings.weeklyResetWeekday = c.weekday;
    settings.weeklyResetHour = c.hour;
    store.setSettings(settings);
    // Reads through Store::weekStart, so the store's weekAt is what each case checks.
    EXPECT_EQ(store.weekStart(), c.expected);
  }
}

}  // namespace
}  // namespace zarnivel
