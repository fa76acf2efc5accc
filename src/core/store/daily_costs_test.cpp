/*
 * Checks dailyCostsByClient, which spreads usage records over the local days of one calendar month
 * and over clients chosen by path rules. Table-driven cases feed hand-built records through a New
 * York calendar and compare a compact per-client view of day number to cost. A second table checks
 * the days themselves: their count, their start instants, their 23- and 25-hour lengths, and how
 * many have begun by kNow. A third test checks busiestDay and dayTotal. The last builds a store
 * from session logs and requires each client's day sums to equal grouping::byClient's month totals
 * for the same records and rules.
 */
#include "core/store/daily_costs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/platform/uuid.h"
#include "core/store/grouping.h"
#include "core/store/store.h"
#include "support/local_time.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::newYorkWinter;
using testing::SessionLog;
using testing::TestEnvironment;
using testing::utc;

// Every call passes this as the current instant, so in December the 1st through the 15th count as
// begun, and November lies wholly behind it.
const Instant kNow = newYorkWinter(2025, 12, 15, 7);  // Monday 2025-12-15 07:00 in New York

// Only client names are compared in these tests, so the identifier is left default.
ClientRule rule(std::string client, std::string pathContains) {
  return {Uuid{}, std::move(client), std::move(pathContains)};
}

// Sets only what dailyCostsByClient is exercised on here: the date, the project path the rules
// match, and the cost; every other field keeps its default.
UsageRecord record(Instant date, std::string project, double cost) {
  UsageRecord r;
  r.date = date;
  r.project = std::move(project);
  r.cost = cost;
  return r;
}

// A client's non-zero days as day number -> cost.
using Days = std::map<int, double>;
using Figures = std::vector<std::pair<std::string, Days>>;

// Keeps clients in the order the result lists them and drops zero days, so an expectation names
// only days with spend and also pins the client order.
Figures figuresOf(const DailyCosts& costs) {
  Figures figures;
  for (const DailyCosts::Client& client : costs.clients) {
    Days days;
    for (size_t d = 0; d < costs.days.size(); ++d)
      if (client.perDay[d] != 0) days[costs.days[d].number] = client.perDay[d];
    figures.emplace_back(client.name, days);
  }
  return figures;
}

TEST(DailyCosts, PutsEachRecordOnItsLocalDayAndClient) {
  struct Case {
    const char* name;
    std::vector<UsageRecord> records;  // sorted by date
    std::vector<ClientRule> rules;
    Instant month;
    Figures expected;
  };
  // Rule order matters: a path containing both texts, such as /w/shop-blog, goes to Shop; paths
  // matching neither go to Unassigned.
  const std::vector<ClientRule> shopAndBlog = {rule("Shop", "shop"), rule("Blog", "blog")};
  // Worked sums: in the midnight case 2 and 4 both land on the 10th for 6, while the record a
  // millisecond before midnight stays on the 9th. When daylight saving time ends, Nov 2 gets 2+4+8
  // = 14; when it starts, Mar 8 gets 1+2+4 = 7. In the ordering case Blog and Zoo tie at 3 and go
  // by name, and Unassigned's 50 still comes last. Under the later rules /w/shop-blog moves to
  // Blog for 1+2 = 3.
  const std::vector<Case> cases = {
      {"no records", {}, shopAndBlog, kNow, {}},
      {"the last instant of a day and the next midnight",
       {record(newYorkWinter(2025, 12, 9, 23, 59, 59.999), "/w/shop", 1),
        record(newYorkWinter(2025, 12, 10), "/w/shop", 2),
        // 03:00 UTC on the 11th is still the 10th in New York.
        record(utc(2025, 12, 11, 3), "/w/shop", 4)},
       shopAndBlog,
       kNow,
       {{"Shop", {{9, 1}, {10, 6}}}}},
      {"only the month's own records, from its first instant to its last",
       {record(newYorkWinter(2025, 11, 30, 23, 59, 59), "/w/shop", 100),
        record(newYorkWinter(2025, 12, 1), "/w/shop", 1),
        record(newYorkWinter(2025, 12, 31, 23, 59, 59), "/w/blog", 2),
        record(newYorkWinter(2026, 1, 1), "/w/blog", 100)},
       shopAndBlog,
       kNow,
       {{"Blog", {{31, 2}}}, {"Shop", {{1, 1}}}}},
      // 2025-11-02 runs 25 hours: 04:00Z to 05:00Z next day; 01:30 happens twice.
      {"the day daylight saving time ends",
       {record(utc(2025, 11, 2, 3, 59), "/w/shop", 1),  // Nov 1, 23:59 EDT
        record(utc(2025, 11, 2, 4), "/w/shop", 2),      // Nov 2, 00:00 EDT
        record(utc(2025, 11, 2, 6, 30), "/w/shop", 4),  // Nov 2, the second 01:30 (EST)
        record(utc(2025, 11, 3, 4, 59), "/w/shop", 8),  // Nov 2, 23:59 EST
        record(utc(2025, 11, 3, 5), "/w/shop", 16)},    // Nov 3, 00:00 EST
       shopAndBlog,
       utc(2025, 11, 20),
       {{"Shop", {{1, 1}, {2, 14}, {3, 16}}}}},
      // 2026-03-08 runs 23 hours: 05:00Z to 04:00Z next day.
      {"the day daylight saving time starts",
       {record(utc(2026, 3, 8, 5), "/w/blog", 1),      // Mar 8, 00:00 EST
        record(utc(2026, 3, 8, 7), "/w/blog", 2),      // Mar 8, 03:00 EDT (02:00 skipped)
        record(utc(2026, 3, 9, 3, 59), "/w/blog", 4),  // Mar 8, 23:59 EDT
        record(utc(2026, 3, 9, 4), "/w/blog", 8)},     // Mar 9, 00:00 EDT
       shopAndBlog,
       utc(2026, 3, 20),
       {{"Blog", {{8, 7}, {9, 8}}}}},
      {"highest total first, equal totals by name, Unassigned last however large",
       {record(kNow - 3600, "/w/zoo-shop", 3), record(kNow - 3500, "/w/other", 50),
        record(kNow - 3400, "/w/blog", 3), record(kNow - 3300, "/w/amp", 5)},
       {rule("Zoo", "zoo"), rule("Blog", "blog"), rule("Amp", "amp")},
       kNow,
       {{"Amp", {{15, 5}}}, {"Blog", {{15, 3}}}, {"Zoo", {{15, 3}}}, {"Unassigned", {{15, 50}}}}},
      // The same records under changed rules: the first matching rule wins, and
      // a rule naming "Unassigned" joins the unmatched records.
      {"rules as they stand at the call (before)",
       {record(kNow - 7200, "/w/shop-blog", 1), record(kNow - 3600, "/w/blog", 2),
        record(kNow - 60, "/w/misc", 4)},
       shopAndBlog,
       kNow,
       {{"Blog", {{15, 2}}}, {"Shop", {{15, 1}}}, {"Unassigned", {{15, 4}}}}},
      {"rules as they stand at the call (after)",
       {record(kNow - 7200, "/w/shop-blog", 1), record(kNow - 3600, "/w/blog", 2),
        record(kNow - 60, "/w/misc", 4)},
       {rule("Blog", "blog"), rule("Unassigned", "misc")},
       kNow,
       {{"Blog", {{15, 3}}}, {"Unassigned", {{15, 4}}}}},
  };
  // The calendar's time zone decides which local day each record falls on; every expectation here
  // is written for New York.
  auto calendar = makeIcuCalendar("America/New_York", "en_US");
  for (const Case& c : cases) {
    // The month argument picks the month containing that instant, so the November and March cases
    // can pass any mid-month UTC instant.
    const DailyCosts costs = dailyCostsByClient(c.records, c.rules, c.month, kNow, *calendar);
    EXPECT_EQ(figuresOf(costs), c.expected) << c.name;
  }
}

TEST(DailyCosts, DaysAreTheCalendarsOwnAndThoseAfterTodayHaveNotBegun) {
  auto calendar = makeIcuCalendar("America/New_York", "en_US");
  struct Case {
    const char* name;
    Instant month;
    size_t days;
    int shortDay, longDay;  // the day numbers of a 23- and a 25-hour day, or 0
    int begun;              // days begun by kNow
  };
  // November ends before kNow, so all 30 of its days have begun; February and March 2026 lie after
  // kNow, so none of theirs has.
  const std::vector<Case> cases = {
      {"December, today the 15th", kNow, 31, 0, 0, 15},
      {"November 2025 with its 25-hour day", utc(2025, 11, 20), 30, 0, 2, 30},
      {"February 2026, all ahead", utc(2026, 2, 10), 28, 0, 0, 0},
      {"March 2026 with its 23-hour day", utc(2026, 3, 20), 31, 8, 0, 0},
  };
  for (const Case& c : cases) {
    // With no records and no rules, only the day grid is under test, and the client list must come
    // back empty.
    const DailyCosts costs = dailyCostsByClient({}, {}, c.month, kNow, *calendar);
    ASSERT_EQ(costs.days.size(), c.days) << c.name;
    int begun = 0;
    for (size_t d = 0; d < costs.days.size(); ++d) {
      const DailyCosts::Day& day = costs.days[d];
      // Days are numbered from 1 in order, with no gap or repeat.
      EXPECT_EQ(day.number, static_cast<int>(d) + 1) << c.name;
      // A start must be the calendar's own start of day: the start of the day containing start
      // plus 12 hours must give it back. Noon stays inside the day even on a 23- or 25-hour day.
      EXPECT_EQ(day.start, calendar->startOfDay(day.start + 12 * kSecondsPerHour)) << c.name;
      // The last day ends where the next month begins; every other day ends at the following day's
      // start.
      const Instant end = d + 1 < costs.days.size()
                              ? costs.days[d + 1].start
                              : startOfNextMonth(*calendar, costs.days[0].start);
      // This gives 25 for 2025-11-02, 23 for 2026-03-08 and 24 for every other day.
      const double hours = (end - day.start) / kSecondsPerHour;
      EXPECT_EQ(hours, day.number == c.shortDay  ? 23
                       : day.number == c.longDay ? 25
                                                 : 24)
          << c.name << " day " << day.number;
      // Summed, this gives the number of days begun by kNow: 15 in December, 0 in a month that
      // lies ahead.
      begun += day.begun;
    }
    EXPECT_EQ(begun, c.begun) << c.name;
    EXPECT_TRUE(costs.clients.empty());
    // With no clients every day total is zero, and busiestDay gives no day rather than the first.
    EXPECT_EQ(costs.busiestDay(), std::nullopt);
  }
}

TEST(DailyCosts, BusiestDayIsTheFirstOfTheHighestTotals) {
  auto calendar = makeIcuCalendar("America/New_York", "en_US");
  // Day totals: the 3rd 2, the 4th 1+2 = 3 across Shop and Unassigned, the 9th 3; the 4th and the
  // 9th tie.
  const std::vector<UsageRecord> records = {record(newYorkWinter(2025, 12, 3, 10), "/w/shop", 2),
                                            record(newYorkWinter(2025, 12, 4, 10), "/w/shop", 1),
                                            record(newYorkWinter(2025, 12, 4, 11), "/w/misc", 2),
                                            record(newYorkWinter(2025, 12, 9, 10), "/w/misc", 3)};
  // The month and the current instant are both kNow, so the December records are grouped.
  const DailyCosts costs =
      dailyCostsByClient(records, {rule("Shop", "shop")}, kNow, kNow, *calendar);
  // busiestDay returns an index into days, not a day number: index 3 is the 4th.
  EXPECT_EQ(costs.busiestDay(), 3u);  // the 4th, before the equal 9th
  // dayTotal takes the same index and sums over all clients: Shop's 1 plus Unassigned's 2.
  EXPECT_EQ(costs.dayTotal(3), 3);
}

// Every day of every client adds up to the Clients section's month total, to
// the cent, with records of deleted logs kept by the ledger among them and
// after the rules change.
TEST(DailyCosts, DaySumsEqualTheClientsSectionsMonthTotals) {
  // Built at kNow, the same instant the direct dailyCostsByClient call below is given.
  TestEnvironment env(kNow);
  const std::vector<std::string> projects = {"/work/acme-api", "/work/hooli", "/work/misc",
                                             "/work/acme-web"};
  // Costs that binary fractions do not hold exactly, every few hours of the
  // month, with records on both sides of each midnight.
  int n = 0;
  // Steps of 5 hours and 7 seconds drift across every hour of the day, so records fall on both
  // sides of midnights. The first lands at 23:00 on November 30, outside the month, while its
  // partner lands early on December 1.
  for (Instant t = newYorkWinter(2025, 11, 30, 23); t < kNow; t += 5 * kSecondsPerHour + 7) {
    const std::string& project = projects[n % projects.size()];
    // Three log files in rotation, so removing one later takes about a third of the records out of
    // the logs.
    const std::string log = "p" + std::to_string(n % 3) + "/s.jsonl";
    SessionLog(env.logRoot(), log)
        .usage({.date = t, .dollars = 0.010203 * (n % 97 + 1), .cwd = project})
        .usage({.date = t + 2 * kSecondsPerHour - 1, .dollars = 1.23457, .cwd = project});
    ++n;
  }
  {
    // Inside a block so this store is gone before the second one opens the same files.
    Store store(StoreMode::Passive, env.store());
    Settings settings = store.settings();
    // acme-web also contains acme, so Acme collects two projects, Hooli one, and misc stays
    // Unassigned.
    settings.clientRules = {{Uuid::random(), "Acme", "acme"}, {Uuid::random(), "Hooli", "hooli"}};
    store.setSettings(settings);
    store.scanNow();
    // History is saved before the log is removed, so the ledger can keep that log's records.
    store.saveHistory();
  }
  std::filesystem::remove(env.logRoot() + "/p1/s.jsonl");
  Store store(StoreMode::Passive, env.store());
  store.scanNow();
  ASSERT_GT(store.keptFromLedger().count, 0u) << "the deleted log's records are kept";

  // Rounds to whole cents because the per-day additions run in a different order from the
  // section's, and floating-point sums may differ in their last bits.
  auto cents = [](double dollars) { return std::llround(dollars * 100); };
  // Run once under the saved rules and once under rules where acme-web goes to Web first and every
  // other path to Everything, leaving no Unassigned client.
  for (const std::vector<ClientRule>& rules :
       {store.settings().clientRules,
        std::vector<ClientRule>{rule("Web", "web"), rule("Everything", "/work/")}}) {
    // The section spans the calendar month containing kNow, from its first instant to the next
    // month's, which is the month dailyCostsByClient picks from kNow.
    const Instant start = env.calendar->startOfMonth(kNow);
    const std::vector<Bucket> section =
        grouping::byClient(store.records(start, startOfNextMonth(*env.calendar, start)), rules);
    // All stored records are passed, not only December's, so anything outside the month must be
    // dropped by dailyCostsByClient itself.
    const DailyCosts costs = dailyCostsByClient(store.records(), rules, kNow, kNow, *env.calendar);
    // Equal counts, together with the lookups below, mean the two sides list the same clients.
    ASSERT_EQ(costs.clients.size(), section.size());
    for (const Bucket& bucket : section) {
      const auto client = std::find_if(costs.clients.begin(), costs.clients.end(),
                                       [&](const auto& c) { return c.name == bucket.id; });
      ASSERT_NE(client, costs.clients.end()) << bucket.id;
      double sum = 0;
      for (double day : client->perDay)
        sum += day;
      EXPECT_EQ(cents(sum), cents(bucket.cost)) << bucket.id;
      // The client's total must equal the bucket's cost exactly, not merely to the cent.
      EXPECT_EQ(client->total, bucket.cost) << bucket.id;
    }
  }
}

}  // namespace
}  // namespace zarnivel
