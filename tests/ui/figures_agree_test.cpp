// One snapshot, every surface: the panel, the tray's title and tool tip, the
// status file read back, the report and Settings' "Resets on" name the same
// week, the same amounts and the same percentages (each cut by its own rule),
// whoever sets the week.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <cctype>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/bar/bar_format.h"
#include "core/figures/figure_text.h"
#include "core/records/money.h"
#include "core/report/report.h"
#include "support/test_environment.h"
#include "support/usage_log.h"
#include "ui/adapters/window_opener.h"
#include "ui/panel/menu_panel.h"
#include "ui/panel/meter.h"
#include "ui/qstring_printer.h"
#include "ui/tray/tray_label.h"
#include "ui/windows/settings_window.h"

namespace zarnivel::ui {
namespace {

using testing::SessionLog;
using testing::TestEnvironment;

// Monday 2025-12-15 12:00 UTC, 07:00 in New York.
constexpr Instant kNow = 1'765'800'000;
constexpr Instant kHour = 3600;
constexpr Instant kDay = 24 * kHour;
// Claude Code's week resets on Thursday 2025-12-18 at 12:00 UTC.
constexpr Instant kReadingResets = kNow + 3 * kDay;

class NoWindows final : public WindowOpener {
 public:
  void openWindow(const QString&, bool) override {}
};

struct Case {
  const char* name;
  int64_t weekday;
  int64_t hour;
  bool reading;    // a Claude Code reading of the week (45.67 % used)
  bool automatic;  // calibrateFromClaudeCode
  // What every surface should say.
  WeekSource source;
  Instant weekStart;
  double weekCost;
  const char* gauge;  // the panel rounds
  const char* title;  // the title and the tool tip truncate
};

// Three records tell the weeks apart: $4.567 two hours ago (in every week),
// $1 five days ago (not in Claude Code's week, which began Thursday 11 Dec)
// and $2 at 08:00 New York time last Monday (in the rolling week only, which
// began at 07:00; the reset day's began at 09:00). The budget is $10.
const Case kCases[] = {
    {"rolling", 0, 9, false, true, WeekSource::Rolling, kNow - 7 * kDay, 7.567, "76%", "75%"},
    {"hand-edited weekday 9", 9, 9, false, true, WeekSource::Rolling, kNow - 7 * kDay, 7.567, "76%",
     "75%"},
    {"hand-edited hour 30", 2, 30, false, true, WeekSource::Rolling, kNow - 7 * kDay, 7.567, "76%",
     "75%"},
    {"Monday 9:00", 2, 9, false, true, WeekSource::ResetDay, kNow - 7 * kDay + 2 * kHour, 5.567,
     "56%", "55%"},
    {"Claude Code's reading", 2, 9, true, true, WeekSource::ClaudeCode, kReadingResets - 7 * kDay,
     4.567, "46%", "45%"},
    {"reading with automatic calibration off", 2, 9, true, false, WeekSource::ResetDay,
     kNow - 7 * kDay + 2 * kHour, 5.567, "56%", "55%"},
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class FiguresAgree : public ::testing::TestWithParam<Case> {};

TEST_P(FiguresAgree, OnEverySurface) {
  const Case& c = GetParam();
  TestEnvironment env(kNow);
  SessionLog(env.logRoot(), "p/a.jsonl")
      .usage({.date = kNow - 2 * kHour, .dollars = 4.567})
      .usage({.date = kNow - 5 * kDay, .dollars = 1.0})
      .usage({.date = kNow - 7 * kDay + kHour, .dollars = 2.0});
  if (c.reading) {
    std::ofstream(env.home.path() + "/.claude.json")
        << R"({"cachedUsageUtilization": {"fetchedAtMs": )" << static_cast<long long>(kNow) * 1000
        << R"(, "utilization": {"seven_day": {"utilization": 45.67, "resets_at": )"
        << static_cast<long long>(kReadingResets) << "}}}}";
  }
  {
    // The settings file as the user (or a hand edit) left it.
    Store writer(StoreMode::Passive, env.store());
    Settings settings;
    settings.weeklyResetWeekday = c.weekday;
    settings.weeklyResetHour = c.hour;
    settings.weeklyBudget = 10;
    settings.menuShows = "week";
    settings.calibrateFromClaudeCode = c.automatic;
    writer.setSettings(settings);
  }

  Store store(StoreMode::Passive, env.store());
  store.scanNow();
  const Figures& f = store.figures();
  const LocalCalendar& calendar = *env.calendar;
  ASSERT_EQ(f.weekSource, c.source);
  EXPECT_EQ(f.weekStart, c.weekStart);
  EXPECT_NEAR(f.weekCost, c.weekCost, 1e-9);
  const std::string cost = money(c.weekCost);
  const std::string resets = calendar.abbreviatedDateTime(c.weekStart + 7 * kDay);
  const std::string fromClaudeCode =
      c.source == WeekSource::ClaudeCode ? " · from Claude Code" : "";

  // The panel.
  NoWindows opener;
  MenuPanel panel(store, opener, [] {});
  panel.showAt(QPoint(400, 0));
  QCoreApplication::processEvents();
  auto* week = panel.findChild<MeterView*>("meter.week");
  ASSERT_TRUE(week);
  EXPECT_EQ(week->findChild<QLabel*>("figure")->text(), c.gauge);
  EXPECT_EQ(week->findChild<QLabel*>("sub")->text().toStdString(),
            c.source == WeekSource::Rolling ? "Last 7 days · set your reset day in Settings"
                                            : "Resets " + resets + fromClaudeCode);

  // The tray's title and tool tip.
  EXPECT_EQ(trayLabel(f), std::string("\u25D4 ") + c.title);
  const std::string weekTip =
      "Week " + cost + " · " + c.title +
      (c.source == WeekSource::Rolling ? " · last 7 days" : " · resets " + resets + fromClaudeCode);
  EXPECT_EQ(f.tooltip.substr(f.tooltip.rfind('\n') + 1), weekTip);

  // The status file, read back as a bar that never saw the store reads it.
  const std::optional<Figures> back = decodeStatusJson(statusJson(f));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->weekSource, c.source);
  EXPECT_EQ(back->weekStart, c.weekStart);
  EXPECT_EQ(back->weekResetsAt, f.weekResetsAt);
  EXPECT_EQ(back->weekCost, f.weekCost);
  EXPECT_EQ(titleText(*back), c.title);
  EXPECT_EQ(barTooltip(*back, calendar), f.tooltip);

  // The report, from a store of its own over the same home.
  std::ostringstream report;
  Report::run(report, env.store());
  EXPECT_NE(report.str().find("  week " + cost + "  "), std::string::npos) << report.str();
  const std::string weekLine = "Week from " + calendar.abbreviatedDateTime(c.weekStart) +
                               " · resets " + resets + fromClaudeCode + "\n";
  EXPECT_EQ(report.str().find(weekLine) != std::string::npos, c.source != WeekSource::Rolling)
      << report.str();

  // Settings' "Resets on": the user's choice as the store reads it, and, while
  // Claude Code's reading sets the week, that it does.
  SettingsWindow settings(store);
  auto* weekday = settings.findChild<QComboBox*>("resetWeekday");
  auto* setBy = settings.findChild<QLabel*>("weekSetBy");
  ASSERT_TRUE(weekday && setBy);
  EXPECT_EQ(weekday->currentData().toInt(), c.source == WeekSource::Rolling ? 0 : 2);
  EXPECT_EQ(weekday->isEnabled(), c.source != WeekSource::ClaudeCode);
  EXPECT_EQ(setBy->text().toStdString(),
            c.source == WeekSource::ClaudeCode
                ? "Set by Claude Code: resets " + resets +
                      ". Your choice applies when automatic calibration is off."
                : "");
}

INSTANTIATE_TEST_SUITE_P(Weeks, FiguresAgree, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
}  // namespace zarnivel::ui
