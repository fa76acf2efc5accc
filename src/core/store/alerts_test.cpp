#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "live/usage_log.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TestEnvironment;
using testing::UsageLog;
using Posted = RecordingNotifier::Posted;

// Monday 2025-12-15, 07:00 in New York.
constexpr Instant kNow = 1'765'800'000.0;
// The window of a record at 06:50 local runs from 06:00 to 11:00 local.
constexpr Instant kRecord = kNow - 600;
constexpr Instant kWindowStart = 1'765'796'400.0;
constexpr Instant kWindowEnd = kWindowStart + 18'000;
// Weekly reset Monday 09:00 local: the week began on Monday 2025-12-08.
constexpr Instant kWeekStart = 1'765'202'400.0;

// A passive store whose cycles the test drives by hand.
struct AlertFixture {
  explicit AlertFixture(Instant now = kNow) : env(now), log(env.logRoot()) {}

  void configure(std::vector<double> levels, std::optional<double> windowBudget,
                 std::optional<double> weeklyBudget, int64_t resetWeekday = 2) {
    Settings settings = store.settings();
    settings.alertLevels = std::move(levels);
    settings.windowBudget = windowBudget;
    settings.weeklyBudget = weeklyBudget;
    settings.weeklyResetWeekday = resetWeekday;
    settings.weeklyResetHour = 9;
    store.setSettings(settings);
  }
  void spend(double dollars, Instant at) { log.append({.date = at, .dollars = dollars}); }
  void cycle() {
    store.refresh();
    env.scheduler.runAll();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> titles;
    for (const Posted& p : env.notifier.posted)
      titles.push_back(p.title);
    return titles;
  }

  TestEnvironment env;
  UsageLog log;
  Store store{StoreMode::Passive, env.store()};
};

std::string windowKey(const std::string& level) {
  return "w" + level + "1765796400.0";
}

TEST(Alerts, WindowLevelsAgainstTheBudget) {
  struct Case {
    const char* name;
    std::vector<double> levels;
    double cost;
    double budget;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases{
      {"exactly at the level", {0.7, 0.9}, 7.00, 10, {"5-hour window at 70%"}},
      {"just below", {0.7, 0.9}, 6.99, 10, {}},
      {"percent truncated", {0.7, 0.9}, 7.49, 10, {"5-hour window at 74%"}},
      {"far above", {0.7, 0.9}, 25, 10, {"5-hour window at 250%", "5-hour window at 250%"}},
      {"level of one", {1}, 10, 10, {"5-hour window at 100%"}},
      {"no levels", {}, 25, 10, {}},
      {"zero budget", {0.7}, 25, 0, {}},
      {"negative budget", {0.7}, 25, -10, {}},
      // The fraction overflows to infinity; the percent is clamped, never cast out of range.
      {"subnormal budget", {0.7}, 25, 1e-320, {"5-hour window at 9223372036854775807%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlertFixture f;
    f.configure(c.levels, c.budget, std::nullopt);
    f.spend(c.cost, kRecord);
    f.cycle();
    EXPECT_EQ(f.titles(), c.titles);
  }
}

TEST(Alerts, KeysAndBodiesOfBothPeriodsInLevelOrder) {
  AlertFixture f;
  f.configure({0.7, 0.9}, 10, 10);
  f.spend(9.5, kRecord);
  f.cycle();
  const LocalCalendar& calendar = *f.env.calendar;
  const std::string windowBody = "Resets at " + calendar.shortTime(kWindowEnd) + ".";
  const std::string weekBody = "Resets " + calendar.abbreviatedDateTime(kWeekStart + 604'800) + ".";
  EXPECT_EQ(f.env.notifier.posted, (std::vector<Posted>{
                                       {"w0.71765796400.0", "5-hour window at 95%", windowBody},
                                       {"k0.71765202400.0", "Weekly limit at 95%", weekBody},
                                       {"w0.91765796400.0", "5-hour window at 95%", windowBody},
                                       {"k0.91765202400.0", "Weekly limit at 95%", weekBody},
                                   }));
  // What U.S. English shows (the locale data puts a narrow no-break space before AM).
  EXPECT_EQ(windowBody, "Resets at 11:00\u202fAM.");
  EXPECT_EQ(weekBody, "Resets Dec 15, 2025, 9:00\u202fAM.");
}

// Levels in keys: the shortest text that reads back the same value, never an
// exponent, and ".0" after a whole number.
TEST(Alerts, KeysWriteLevelsInShortestPositionalForm) {
  AlertFixture f;
  f.configure({0.7, 1, 0.1 + 0.2, 1e21, 1e-7}, 1e-30, std::nullopt);
  f.spend(25, kRecord);
  f.cycle();
  std::vector<std::string> keys;
  for (const Posted& p : f.env.notifier.posted)
    keys.push_back(p.identifier);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      windowKey("0.7"), windowKey("1.0"), windowKey("0.30000000000000004"),
                      windowKey("1000000000000000000000.0"), windowKey("0.0000001")}));
}

TEST(Alerts, OncePerWindowAndLevelUntilANewWindowStarts) {
  AlertFixture f;
  f.configure({0.7}, 10, std::nullopt);
  f.spend(7.5, kRecord);
  f.cycle();
  f.spend(1, kRecord + 60);
  f.env.clock.advance(30);
  f.cycle();  // still above 70 % in the same window
  f.env.clock.advance(30);
  f.cycle();  // no new records at all
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"5-hour window at 75%"}));

  // Six hours on, a new window opens at 13:00 local and rises past the level.
  f.env.clock.advance(6 * 3600);
  f.spend(8, kNow + 6 * 3600);
  f.cycle();
  ASSERT_EQ(f.env.notifier.posted.size(), 2u);
  EXPECT_EQ(f.env.notifier.posted[1].identifier, "w0.71765821600.0");
  EXPECT_EQ(f.env.notifier.posted[1].title, "5-hour window at 80%");
}

TEST(Alerts, LevelsChangedInTheSettingsApplyAtTheNextCycleWithoutNewUsage) {
  AlertFixture f;
  f.configure({}, 10, std::nullopt);
  f.spend(8, kRecord);
  f.cycle();
  f.configure({0.5, 0.75}, 10, std::nullopt);
  EXPECT_TRUE(f.env.notifier.posted.empty());  // a settings change runs no check
  f.env.clock.advance(30);
  f.cycle();
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"5-hour window at 80%", "5-hour window at 80%"}));
  EXPECT_EQ(f.env.notifier.posted[0].identifier, windowKey("0.5"));
  EXPECT_EQ(f.env.notifier.posted[1].identifier, windowKey("0.75"));
}

// Without a reset day the week is the last seven days and has no fixed start:
// each level fires once and is re-armed only after the week falls below it. A
// reset weekday outside 1...7 (a hand-edited file) means the same.
TEST(Alerts, RollingWeekFiresOnceAndRearmsAfterDroppingBelow) {
  const Posted expected{"k0.7rolling", "Weekly limit at 75%", "Counted over the last 7 days."};
  for (const int64_t weekday : {0, 9}) {
    SCOPED_TRACE(weekday);
    AlertFixture f;
    f.configure({0.7}, std::nullopt, 10, weekday);
    f.spend(7.5, kNow - 3600);
    f.cycle();
    EXPECT_EQ(f.env.notifier.posted, std::vector<Posted>{expected});

    f.env.clock.advance(30);
    f.spend(0.5, kNow);
    f.cycle();  // the week moved, the level stays spent
    EXPECT_EQ(f.env.notifier.posted.size(), 1u);

    // A week later the old usage has left the week: 10 % now.
    f.env.clock.set(kNow + 604'800);
    f.spend(0.5, kNow + 604'700);
    f.cycle();
    EXPECT_EQ(f.env.notifier.posted.size(), 1u);

    f.spend(7, kNow + 604'750);
    f.env.clock.advance(30);
    f.cycle();
    EXPECT_EQ(f.env.notifier.posted, (std::vector<Posted>{expected, expected}));
  }
}

}  // namespace
}  // namespace zarnivel

namespace zarnivel {
namespace {

// Alerts given are kept in the state folder: a restart in the same window and
// week posts nothing again, a new window re-arms its levels, and a ended
// period's alerts are dropped from the file.
TEST(AlertMemory, ARestartInTheSamePeriodPostsNothingAgain) {
  AlertFixture first;
  first.env.paths.stateFolder = first.env.home.path() + "/.local/state/Zarnivel";
  const std::string file = first.env.paths.stateFolder + "/alerts";
  auto restart = [&first] { return std::make_unique<Store>(StoreMode::Passive, first.env.store()); };
  {
    std::unique_ptr<Store> store = restart();
    Settings settings = store->settings();
    settings.alertLevels = {0.7, 0.9};
    settings.windowBudget = 10;
    settings.weeklyBudget = 100;
    settings.weeklyResetWeekday = 2;
    settings.weeklyResetHour = 9;
    store->setSettings(settings);
    first.spend(7.5, kRecord);
    store->refresh();
    first.env.scheduler.runAll();
  }
  ASSERT_EQ(first.titles(), (std::vector<std::string>{"5-hour window at 75%"}));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "1765814400 " + windowKey("0.7"));  // until the window's end

  // Restarted twice in the same window, still above 70 %, now past 90 % of it
  // too: only the new level is posted.
  for (int run = 0; run < 2; ++run) {
    first.env.clock.advance(60);
    if (run == 1) first.spend(2, kRecord + 120);
    std::unique_ptr<Store> store = restart();
    store->refresh();
    first.env.scheduler.runAll();
  }
  EXPECT_EQ(first.titles(),
            (std::vector<std::string>{"5-hour window at 75%", "5-hour window at 95%"}));

  // A new window: its levels fire again after a restart, and the ended
  // window's keys leave the file.
  first.env.clock.advance(6 * 3600);
  first.spend(8, kNow + 6 * 3600);
  {
    std::unique_ptr<Store> store = restart();
    store->refresh();
    first.env.scheduler.runAll();
  }
  ASSERT_EQ(first.env.notifier.posted.size(), 3u);
  EXPECT_EQ(first.env.notifier.posted[2].identifier, "w0.71765821600.0");
  std::ifstream after(file);
  std::stringstream text;
  text << after.rdbuf();
  EXPECT_EQ(text.str().find("1765796400.0"), std::string::npos) << text.str();
}

// Whatever is in the file, the store starts: lines that do not parse are
// passed over, the good ones still count.
TEST(AlertMemory, LinesThatDoNotParseArePassedOver) {
  testing::TempDir folder;
  const std::string path = folder.path() + "/alerts";
  {
    std::ofstream out(path);
    out << "garbage\n"
        << "nan w0.7x\n"
        << "1765814400.0\n"
        << "1765814400.0 \n"
        << "1765814400.0 w0.71765796400.0\n"
        << "12x w0.9\n"
        << "1000.0 w0.5old\n"  // ended long ago
        << "1765814400.0 " << std::string(300, 'k') << "\n";
  }
  AlertMemory memory(path);
  const std::unordered_set<std::string> keys = memory.load(kNow);
  EXPECT_EQ(keys, (std::unordered_set<std::string>{"w0.71765796400.0"}));
  EXPECT_TRUE(AlertMemory("").load(kNow).empty());
  EXPECT_TRUE(AlertMemory(folder.path() + "/missing/alerts").load(kNow).empty());
}

}  // namespace
}  // namespace zarnivel
