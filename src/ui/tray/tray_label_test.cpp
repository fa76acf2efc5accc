/*
 * Table-driven tests of the tray title and gauge fraction. Each case writes up to three usage
 * entries to a session log at fixed distances before a fake clock, scans them into a passive
 * store, and sets the figure to show and the budgets. It then compares trayLabel and trayFraction
 * against the expected values. A separate test checks that labelBesideGauge drops exactly one
 * leading glyph-and-space prefix.
 */
#include "ui/tray/tray_label.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel::ui {
namespace {

using testing::SessionLog;
using testing::TestEnvironment;
using testing::Usage;

// One row of the table: the costs to log, the settings to apply, and the expected title and
// fraction (the fraction is absent when the title shows money).
struct LabelCase {
  const char* name;
  std::string menuShows;
  double today = 0;   // spent earlier today, outside the current window
  double window = 0;  // spent in the current 5-hour window (also today)
  double week = 0;    // spent earlier this week, before today
  std::optional<double> windowBudget;
  std::optional<double> weeklyBudget;
  std::string label;
  std::optional<double> fraction;
  // Makes gtest name a failing case by its name instead of dumping its bytes.
  friend void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }
};

// The fake clock stands at Monday 2025-12-15 12:00 UTC (07:00 in New York).
constexpr Instant kNow = 1'765'800'000.0;

class TrayLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(TrayLabelTest, ShowsTheChosenFigure) {
  const LabelCase& c = GetParam();
  TestEnvironment env(kNow);
  SessionLog log(env.logRoot(), "p/s.jsonl");
  // 01:00 New York: today, in a window that ended an hour ago.
  if (c.today > 0) log.usage({.date = kNow - 3600 * 6, .dollars = c.today});
  // One minute before now: inside the current window, and so also part of today and of the week.
  if (c.window > 0) log.usage({.date = kNow - 60, .dollars = c.window});
  // Two days back: counted in the week figure but in neither today nor the window, as
  // "UnknownChoiceShowsToday" (today $4 with 9 logged here) and "WeekWithoutBudgetShowsWeekCost"
  // (2 + 3 = $5) show.
  if (c.week > 0) log.usage({.date = kNow - 86400 * 2, .dollars = c.week});
  Store store(StoreMode::Passive, env.store());
  store.scanNow();
  Settings settings = store.settings();
  settings.menuShows = c.menuShows;
  settings.windowBudget = c.windowBudget;
  settings.weeklyBudget = c.weeklyBudget;
  store.setSettings(settings);

  // figures() is read after setSettings, so the title must reflect the choice and budgets just
  // set.
  EXPECT_EQ(trayLabel(store.figures()), c.label);
  EXPECT_EQ(trayFraction(store.figures()), c.fraction);
}

// Worked rows: 20 + 7.8 = 27.8 today shows "$28" (whole dollars from ten up) while 3.456 shows
// "$3.46". 8.19 of a 20 budget is 0.4095, truncated to 40%, and 7.49 of 10 is 74%, not 75%.
// "Window" and "month" fall back to today's cost.
INSTANTIATE_TEST_SUITE_P(
    Table, TrayLabelTest,
    ::testing::Values(
        LabelCase{"EmptyStoreShowsZeroDollars", "today", 0, 0, 0, {}, {}, "◔ $0.00", {}},
        LabelCase{"TodayBelowTen", "today", 0, 3.456, 0, {}, {}, "◔ $3.46", {}},
        LabelCase{"TodayTenOrMore", "today", 20, 7.8, 0, {}, {}, "◔ $28", {}},
        LabelCase{"EndedWindowShowsZeroDollars", "window", 5, 0, 0, {}, {}, "◔ $0.00", {}},
        LabelCase{"WindowWithoutBudgetShowsMoney", "window", 5, 2, 0, {}, {}, "◔ $2.00", {}},
        LabelCase{"WindowPercentTruncated", "window", 0, 8.19, 0, 20.0, {}, "◔ 40%", 0.4095},
        LabelCase{"WeekAboveTheLimit", "week", 0, 0, 150, {}, 100.0, "◔ 150%", 1.5},
        LabelCase{"WeekWithoutBudgetShowsWeekCost", "week", 0, 2, 3, {}, {}, "◔ $5.00", {}},
        LabelCase{"WindowBudgetIgnoredWhenShowingWeek", "week", 0, 1, 0, 2.0, {}, "◔ $1.00", {}},
        LabelCase{"UnknownChoiceShowsToday", "month", 0, 4, 9, 1.0, 1.0, "◔ $4.00", {}},
        LabelCase{"ChoiceIsCaseSensitive", "Window", 0, 4, 0, 1.0, {}, "◔ $4.00", {}},
        LabelCase{"ZeroBudgetShowsMoney", "window", 0, 3, 0, 0.0, {}, "◔ $3.00", {}},
        LabelCase{"NegativeBudgetShowsMoney", "week", 0, 3, 0, {}, -5.0, "◔ $3.00", {}},
        LabelCase{"ZeroCostOfCalibratedWindow", "window", 0, 0, 0, 10.0, {}, "◔ 0%", 0.0},
        LabelCase{"JustBelowAWholePercent", "window", 0, 7.49, 0, 10.0, {}, "◔ 74%", 0.749}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers a doubled glyph, a title without the prefix, the glyph alone and the empty string.
TEST(LabelBesideGauge, DropsTheLeadingGlyphOnly) {
  struct Case {
    std::string title;
    std::string label;
  };
  const Case cases[] = {
      {"◔ $36", "$36"},   {"◔ 77%", "77%"}, {"◔ $0.00", "$0.00"},
      {"◔ ◔ 1%", "◔ 1%"},  // only the first
      {"$5.00", "$5.00"},  // no glyph: unchanged
      {"◔", "◔"},          // the glyph without its space is not the prefix
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(labelBesideGauge(c.title), c.label) << c.title;
}

}  // namespace
}  // namespace zarnivel::ui
