// The daily chart as the Clients & export window shows it: its bars and axes
// for a small store, what it tells a screen reader and the keyboard, an empty
// month and the window's palette.
#include "ui/windows/daily_chart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QLabel>
#include <QStackedBarSeries>
#include <QTest>
#include <QToolButton>
#include <QValueAxis>
#include <map>
#include <vector>

#include "core/platform/uuid.h"
#include "core/records/money.h"
#include "support/local_time.h"
#include "ui/windows/clients_window.h"
#include "ui/windows/save_dialog.h"
#include "windows_fixture.h"

namespace zarnivel::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zarnivel::testing::newYorkWinter;
using zarnivel::testing::WindowsFixture;

// The chart's first horizontal axis is taken as the per-day category axis. The unchecked cast
// relies on that order; the narrow-window test reads the second horizontal axis, at index 1, as
// the sparse labelling axis.
QBarCategoryAxis* dayAxis(DailyChart& chart) {
  return static_cast<QBarCategoryAxis*>(chart.chart()->axes(Qt::Horizontal).at(0));
}

// Answers every request for a CSV path with none, so the window can be built without a file
// chooser and no export is written.
class NoSaveDialog : public SaveDialog {
 public:
  std::optional<QString> chooseCsvPath(QWidget*, const QString&) override { return std::nullopt; }
};

// Two clients and unassigned work in December 2025 (today is the 15th), one
// client in November.
struct SmallStore {
  SmallStore() {
    // The 23:59 and 0:00 records sit on the edges of New York days, so they must land on the 3rd
    // and the 9th when the chart buckets them by local day.
    f.use("/work/acme-api", 2, newYorkWinter(2025, 12, 3, 10));
    f.use("/work/hooli", 1.5, newYorkWinter(2025, 12, 3, 23, 59));
    f.use("/work/acme-web", 3, newYorkWinter(2025, 12, 9, 0, 0));
    f.use("/work/misc", 5, newYorkWinter(2025, 12, 9, 18));
    f.use("/work/acme-api", 40, newYorkWinter(2025, 11, 20, 9));
    Store& store = f.scan();
    Settings settings = store.settings();
    // Hooli's rule comes before Acme's, yet the bars expect Acme first. The stacking order
    // therefore follows the Clients section, not the order of the rules. The misc folder matches
    // neither rule and becomes unassigned work.
    settings.clientRules = {{Uuid::random(), "Hooli", "hooli"}, {Uuid::random(), "Acme", "acme"}};
    // The bars must leave this markup out. The 9th stacks to $3 + $5 = $8, not $8.80, which
    // matches the axis title "Cost before markup".
    settings.markupPercent = 10;
    store.setSettings(settings);
    // The window is built only after the rules are set, so its first drawing already groups the
    // records by client.
    window = std::make_unique<ClientsWindow>(store, dialog);
    window->show();
    // The chart is looked up by object name and may be null. Each test that relies on it checks or
    // dereferences it after construction.
    chart = window->findChild<DailyChart*>(QStringLiteral("dailyChart"));
  }

  // The chart is expected to hold exactly one stacked series, at index 0, whenever it has any bar
  // sets.
  QStackedBarSeries* series() const {
    return static_cast<QStackedBarSeries*>(chart->chart()->series().at(0));
  }
  QBarCategoryAxis* days() const { return dayAxis(*chart); }
  QValueAxis* dollars() const {
    return static_cast<QValueAxis*>(chart->chart()->axes(Qt::Vertical).at(0));
  }
  // Each bar set's label and its non-zero values by day number.
  std::vector<std::pair<QString, std::map<int, double>>> bars() const {
    std::vector<std::pair<QString, std::map<int, double>>> result;
    for (QBarSet* set : series()->barSets()) {
      std::map<int, double> values;
      // Bar index i is day i + 1 of the month. Zero bars are dropped, so the maps compare only the
      // days that have usage.
      for (int i = 0; i < set->count(); ++i)
        if (set->at(i) != 0) values[i + 1] = set->at(i);
      result.emplace_back(set->label(), values);
    }
    return result;
  }
  void click(const char* button) {
    QTest::mouseClick(window->findChild<QToolButton*>(QString::fromLatin1(button)), Qt::LeftButton);
  }

  WindowsFixture f;
  NoSaveDialog dialog;
  std::unique_ptr<ClientsWindow> window;
  DailyChart* chart = nullptr;
};

// Builds the labels "1" to "days", in the form the day axis is expected to use: 31 entries for
// December and October, 30 for November.
QStringList dayNumbers(int days) {
  QStringList numbers;
  for (int day = 1; day <= days; ++day)
    numbers.append(QString::number(day));
  return numbers;
}

TEST(DailyChart, StacksEachClientsDaysInTheClientsSectionsOrder) {
  SmallStore s;
  ASSERT_NE(s.chart, nullptr);
  using Bars = std::vector<std::pair<QString, std::map<int, double>>>;
  EXPECT_EQ(s.bars(),
            (Bars{{"Acme", {{3, 2}, {9, 3}}}, {"Hooli", {{3, 1.5}}}, {"Unassigned", {{9, 5}}}}));
  EXPECT_EQ(s.days()->categories(), dayNumbers(31));
  EXPECT_EQ(s.dollars()->titleText(), "Cost before<br>markup");
  // The busiest stack, $8 on the 9th, tops the axis. Five ticks give $0, $2, $4, $6 and $8.
  EXPECT_EQ(s.dollars()->max(), 8);  // the 9th's $8 in steps of $2
  EXPECT_EQ(s.dollars()->tickCount(), 5);
  EXPECT_EQ(s.dollars()->labelFormat(), "$%.0f");
  EXPECT_TRUE(s.chart->chart()->legend()->isVisible());
  EXPECT_FALSE(s.chart->findChild<QLabel*>(QStringLiteral("noUsage"))->isVisible());

  // Each bar set adds up to its client's cost in the Clients section.
  std::map<QString, QString> sectionCosts;
  // Maps each row's client name to its cost label. The three rows expected are Acme, Hooli and
  // Unassigned.
  for (QWidget* row : s.window->findChildren<QWidget*>(QStringLiteral("clientRow")))
    sectionCosts[row->findChild<QLabel*>(QStringLiteral("client"))->text()] =
        row->findChild<QLabel*>(QStringLiteral("cost"))->text();
  ASSERT_EQ(sectionCosts.size(), 3u);
  // money() of each set's sum must print exactly as the section does. For example, Acme's $2 + $3
  // gives money(5).
  for (QBarSet* set : s.series()->barSets())
    EXPECT_EQ(QString::fromStdString(money(set->sum())), sectionCosts[set->label()])
        << set->label().toStdString();

  // Distinct colours, grey for the unassigned work.
  const QList<QBarSet*> sets = s.series()->barSets();
  EXPECT_NE(sets[0]->color(), sets[1]->color());
  EXPECT_EQ(sets[2]->color(), QColor(0x9A9A9A));

  // The month arrows and a change of rules redraw it.
  s.click("previousMonth");
  EXPECT_EQ(s.bars(), (Bars{{"Acme", {{20, 40}}}}));
  EXPECT_EQ(s.days()->categories(), dayNumbers(30));
  EXPECT_EQ(s.dollars()->max(), 40);
  s.click("nextMonth");
  // Dropping the last rule, Acme's, turns the Acme records into unassigned work. The 3rd then gets
  // $2 and the 9th gets $3 + $5 = $8. Changing the settings alone redraws the chart, with no click
  // needed.
  Settings settings = s.f.store->settings();
  settings.clientRules.pop_back();
  s.f.store->setSettings(settings);
  EXPECT_EQ(s.bars(), (Bars{{"Hooli", {{3, 1.5}}}, {"Unassigned", {{3, 2}, {9, 8}}}}));
}

TEST(DailyChart, NamesTheMonthDescribesTheBusiestDayAndReadsDayByDayWithArrowKeys) {
  SmallStore s;
  EXPECT_EQ(s.chart->accessibleName(), "Daily cost, December 2025");
  EXPECT_EQ(s.chart->accessibleDescription(), "Busiest day: Tuesday, December 9, 2025, $8.00");
  EXPECT_EQ(s.chart->focusPolicy(), Qt::StrongFocus);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(s.chart);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Chart);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Daily cost, December 2025");

  s.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(s.window.get()));
  // Key clicks reach the chart only while it has focus, so the window must be active first.
  s.chart->setFocus();
  struct Step {
    Qt::Key key;
    int repeat;
    int day;  // of the month
    const char* description;
  };
  // currentDay is zero-based, hence day - 1 in the checks. With no day chosen, the first Right
  // lands on today, the 15th. Home and End jump to the month's edges, and further Left or Right
  // presses at an edge stay put. Days after today read "Not yet" rather than "No usage".
  const std::vector<Step> steps = {
      {Qt::Key_Right, 1, 15, "Monday, December 15, 2025; No usage"},  // starts at today
      {Qt::Key_Left, 6, 9,
       "Tuesday, December 9, 2025; Acme: $3.00; Unassigned: $5.00; Total: $8.00"},
      {Qt::Key_Left, 6, 3, "Wednesday, December 3, 2025; Acme: $2.00; Hooli: $1.50; Total: $3.50"},
      {Qt::Key_Home, 1, 1, "Monday, December 1, 2025; No usage"},
      {Qt::Key_Left, 1, 1, "Monday, December 1, 2025; No usage"},
      {Qt::Key_End, 1, 31, "Wednesday, December 31, 2025; Not yet"},
      {Qt::Key_Right, 1, 31, "Wednesday, December 31, 2025; Not yet"},
  };
  for (const Step& step : steps) {
    for (int i = 0; i < step.repeat; ++i)
      QTest::keyClick(s.chart, step.key);
    EXPECT_EQ(s.chart->currentDay(), step.day - 1) << step.description;
    EXPECT_EQ(s.chart->accessibleDescription(), step.description);
    EXPECT_EQ(accessible->text(QAccessible::Description), step.description);
    // Every bar set selects the chosen day's bar, so the whole stack is highlighted, not just one
    // client's segment.
    for (QBarSet* set : s.series()->barSets())
      EXPECT_THAT(set->selectedBars(), ElementsAre(step.day - 1)) << set->label().toStdString();
  }

  // The chosen day stays through a redraw of the month and goes with the month.
  s.f.store->setSettings(s.f.store->settings());
  EXPECT_EQ(s.chart->currentDay(), 30);
  s.click("previousMonth");
  EXPECT_EQ(s.chart->currentDay(), -1);
  EXPECT_EQ(s.chart->accessibleName(), "Daily cost, November 2025");
  EXPECT_EQ(s.chart->accessibleDescription(), "Busiest day: Thursday, November 20, 2025, $40");
  for (QBarSet* set : s.series()->barSets())
    EXPECT_TRUE(set->selectedBars().isEmpty());
}

TEST(DailyChart, AMonthWithoutRecordsSaysSo) {
  SmallStore s;
  s.click("previousMonth");
  s.click("previousMonth");
  EXPECT_EQ(s.chart->accessibleName(), "Daily cost, October 2025");
  // Two clicks back from December reach October, which has no records. The axes still span its 31
  // days, and the value axis keeps a maximum of 1 instead of 0.
  EXPECT_TRUE(s.series()->barSets().isEmpty());
  EXPECT_EQ(s.days()->categories(), dayNumbers(31));
  EXPECT_EQ(s.dollars()->max(), 1);
  auto* empty = s.chart->findChild<QLabel*>(QStringLiteral("noUsage"));
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), "No usage this month");
  EXPECT_EQ(s.chart->accessibleDescription(), "No usage this month");
  EXPECT_FALSE(s.chart->chart()->legend()->isVisible());
}

TEST(DailyChart, FollowsThePaletteAndThinsDayNumbersWhenNarrow) {
  SmallStore s;
  QPalette dark = s.window->palette();
  dark.setColor(QPalette::Window, QColor(0x202020));
  dark.setColor(QPalette::WindowText, QColor(0xEEEEEE));
  s.window->setPalette(dark);
  QChart* chart = s.chart->chart();
  // The background takes the window's Window colour, the labels and legend take WindowText, and
  // bar borders use the background colour.
  EXPECT_EQ(chart->backgroundBrush().color(), QColor(0x202020));
  EXPECT_EQ(s.days()->labelsBrush().color(), QColor(0xEEEEEE));
  EXPECT_EQ(chart->legend()->labelColor(), QColor(0xEEEEEE));
  EXPECT_EQ(s.series()->barSets()[0]->borderColor(), QColor(0x202020));

  // Alone, so that no layout sets its size.
  DailyChart alone(*s.f.store);
  alone.showMonth(s.f.env.clock.now());
  alone.resize(300, 200);
  alone.show();
  QApplication::processEvents();  // the chart's layout runs
  // The day axis keeps every day; another axis labels every other one.
  auto* sparse = static_cast<QCategoryAxis*>(alone.chart()->axes(Qt::Horizontal).at(1));
  EXPECT_EQ(dayAxis(alone)->categories(), dayNumbers(31));
  EXPECT_FALSE(dayAxis(alone)->labelsVisible());
  EXPECT_TRUE(sparse->isVisible());
  QStringList odd;
  for (int day = 1; day <= 31; day += 2)
    odd.append(QString::number(day));
  EXPECT_EQ(sparse->categoriesLabels(), odd);
  // The sparse axis labels day 31 in the span that ends at bar index 30, the zero-based position
  // of the 31st.
  EXPECT_EQ(sparse->endValue(QStringLiteral("31")), 30);
  alone.resize(1200, 200);
  QApplication::processEvents();
  // At 1200 pixels wide every day label fits, so the day axis shows its own labels and the sparse
  // axis hides.
  EXPECT_TRUE(dayAxis(alone)->labelsVisible());
  EXPECT_FALSE(sparse->isVisible());
}

}  // namespace
}  // namespace zarnivel::ui
