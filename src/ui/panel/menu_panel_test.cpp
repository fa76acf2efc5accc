/*
 * Drives a MenuPanel over a passive store built from session logs that each test writes into a
 * temporary home, and checks the texts, visibility and geometry of its children found by object
 * name. The Panel fixture writes logs, then open() scans, applies settings, builds the panel and
 * shows it at a fixed point. Tests that change settings afterwards call processEvents so that the
 * panel's queued rebuild runs. RecordingOpener keeps every window request with its activation
 * flag, and the quit callback only counts calls. Scans started by refresh wait in the
 * environment's manual scheduler until runAll.
 */
#include "ui/panel/menu_panel.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_environment.h"
#include "support/usage_log.h"
#include "ui/adapters/window_opener.h"
#include "ui/panel/meter.h"
#include "ui/panel/panel_section.h"
#include "ui/qstring_printer.h"
#include "ui/widgets/elided_label.h"

namespace zarnivel::ui {
namespace {

using testing::SessionLog;
using testing::TestEnvironment;
using testing::Usage;

// The tests' clock: Monday 2025-12-15 12:00 UTC, 07:00 in New York (EST).
constexpr Instant kNow = 1'765'800'000;
// Instants count seconds: the millisecond field written below multiplies kNow by 1000. These are
// the steps the tests add and subtract.
constexpr Instant kMinute = 60;
constexpr Instant kHour = 3600;
// The expected time texts carry U+202F, a narrow no-break space, before AM; the macro splices it
// between adjacent string literals.
#define NNBSP "\u202F"

// Records each openWindow call as an id and activate pair, in call order, so tests can check which
// window was asked for and whether activation was requested.
class RecordingOpener final : public WindowOpener {
 public:
  void openWindow(const QString& id, bool activate) override { calls.emplace_back(id, activate); }
  std::vector<std::pair<QString, bool>> calls;
};

// A store over logs written by the test, and the panel over it, shown.
class Panel : public ::testing::Test {
 protected:
  // Appends one usage record to a log file under the log root, by default the same file on every
  // call.
  void write(const Usage& usage, const std::string& file = "p/s.jsonl") {
    SessionLog(env.logRoot(), file).usage(usage);
  }
  // Writes the prompt and then its usage to a file named after the usage's session, so each prompt
  // carries its own cost and distinct sessions give distinct list rows.
  void writePrompt(const std::string& prompt, const Usage& usage) {
    SessionLog(env.logRoot(), "p/" + usage.session + ".jsonl")
        .prompt(prompt, usage.session)
        .usage(usage);
  }

  // Order matters: scanNow reads the logs written before, the settings are applied after the scan
  // and before the panel exists, and the panel is shown at once so its first rebuild sees both.
  // processEvents then lets queued work settle.
  void open(const std::optional<Settings>& settings = std::nullopt) {
    store = std::make_unique<Store>(StoreMode::Passive, env.store());
    store->scanNow();
    if (settings) store->setSettings(*settings);
    // The quit callback only counts, so tests can see that the Quit button and the Return key
    // reach it.
    panel = std::make_unique<MenuPanel>(*store, opener, [this] { ++quits; });
    // A point anchor at the top edge of the screen, so the panel drops down below it.
    panel->showAt(QPoint(400, 0));
    QCoreApplication::processEvents();
  }

  QWidget* child(const char* name) const { return panel->findChild<QWidget*>(name); }
  MeterView* meter(const char* name) const { return panel->findChild<MeterView*>(name); }
  // Each MeterView holds children named figure, sub and bar; these helpers read them by those
  // names.
  QString figure(const char* m) const { return meter(m)->findChild<QLabel*>("figure")->text(); }
  QString sub(const char* m) const { return meter(m)->findChild<QLabel*>("sub")->text(); }
  QProgressBar* bar(const char* m) const { return meter(m)->findChild<QProgressBar*>("bar"); }
  QLabel* label(const char* name) const { return panel->findChild<QLabel*>(name); }
  QPushButton* button(const char* name) const { return panel->findChild<QPushButton*>(name); }
  // Only the rows the section currently shows, so a list that shrinks reads shorter here.
  std::vector<PanelRow*> rows(const char* section) const {
    return panel->findChild<PanelSection*>(section)->visibleRows();
  }

  // Settings with only the two budgets set. nullopt leaves a gauge uncalibrated, and the panel
  // also treats a budget of zero or below as unset.
  static Settings budgets(std::optional<double> window, std::optional<double> week) {
    Settings s;
    s.windowBudget = window;
    s.weeklyBudget = week;
    return s;
  }

  // The environment runs on the fixed clock, so every figure that depends on the time of day is
  // the same on every run.
  TestEnvironment env{kNow};
  std::unique_ptr<Store> store;
  RecordingOpener opener;
  int quits = 0;
  // Declared last, so it is destroyed first and unsubscribes while the store it observes still
  // exists.
  std::unique_ptr<MenuPanel> panel;
};

// The home's settings file with cached utilization sets both gauges in percent. With limits read
// this way the calibration hint stays hidden even though no budget is set.
TEST_F(Panel, ClaudeCodesReadingCalibratesWithoutTheHint) {
  write({.date = kNow - 50 * kMinute, .dollars = 3.00});
  // The window Claude Code reports ends at 11:00 UTC + 4 h; it is 30 % used.
  std::ofstream(env.home.path() + "/.claude.json")
      << R"({"cachedUsageUtilization": {"fetchedAtMs": )" << static_cast<long long>(kNow) * 1000
      << R"(, "utilization": {"five_hour": {"utilization": 30, "resets_at": )"
      << static_cast<long long>(kNow + 4 * kHour) << R"(}, "seven_day": {"utilization": 10, )"
      << R"("resets_at": )" << static_cast<long long>(kNow + 3 * 24 * kHour) << "}}}}";
  open();
  EXPECT_EQ(figure("meter.window"), "30%");
  EXPECT_EQ(figure("meter.week"), "10%");
  EXPECT_TRUE(sub("meter.window").startsWith("Resets 11:00")) << sub("meter.window").toStdString();
  EXPECT_FALSE(button("calibrationHint")->isVisible());
}

// With no budget and no reported limits, both gauges show money with their bars hidden, and the
// hint invites calibration.
TEST_F(Panel, NothingCalibratedShowsMoneyWithoutBarsAndTheHint) {
  // 06:10 in New York: the window runs 06:00 to 11:00.
  write({.date = kNow - 50 * kMinute, .dollars = 3.456});
  open();
  EXPECT_EQ(label("header.title")->text(), "Zarnivel");
  EXPECT_EQ(label("header.today")->text(), "Today $3.46");
  EXPECT_FALSE(child("header.scanning")->isVisible());
  EXPECT_EQ(figure("meter.window"), "$3.46");
  EXPECT_EQ(figure("meter.week"), "$3.46");
  EXPECT_FALSE(bar("meter.window")->isVisible());
  EXPECT_FALSE(bar("meter.week")->isVisible());
  EXPECT_EQ(meter("meter.window")->findChild<QLabel*>("title")->text(), "5-hour window");
  EXPECT_EQ(meter("meter.week")->findChild<QLabel*>("title")->text(), "This week");
  // Without a budget there is no run-out estimate.
  EXPECT_EQ(sub("meter.window"), "Resets 11:00" NNBSP "AM");
  EXPECT_EQ(sub("meter.week"), "Last 7 days · set your reset day in Settings");
  EXPECT_TRUE(button("calibrationHint")->isVisible());
  EXPECT_EQ(button("calibrationHint")->text(), "Show limits as %: calibrate with /usage…");
  // The what-if line appears because the week's cost is above zero; its wording and figures come
  // from the store.
  EXPECT_EQ(label("whatIf")->text(),
            "Same work this week on Sonnet 5.5 would cost $6.91 instead of $3.46.");
  EXPECT_EQ(label("footnote")->text(),
            "Costs at Anthropic API list prices. On a Pro/Max plan this is the value you used, "
            "not a bill. Counted from local logs, each message once.");
  // The width stays fixed whatever the content.
  EXPECT_EQ(panel->width(), MenuPanel::kWidth);
}

// A window budget of 10 with $3.50 spent reads 35 %. The week, still without a budget, shows
// money. The hint stays because it shows whenever either gauge lacks a usable budget.
TEST_F(Panel, OnlyTheWindowCalibrated) {
  write({.date = kNow - 50 * kMinute, .dollars = 3.5});
  open(budgets(10, std::nullopt));
  EXPECT_EQ(figure("meter.window"), "35%");
  EXPECT_TRUE(bar("meter.window")->isVisible());
  EXPECT_EQ(figure("meter.week"), "$3.50");
  EXPECT_FALSE(bar("meter.week")->isVisible());
  EXPECT_TRUE(button("calibrationHint")->isVisible());
}

// A plain TEST rather than the fixture: each case builds its own environment, store and panel, so
// no state carries over between cases.
TEST(PanelGauge, FigureFillAndTintFollowTheFraction) {
  struct Case {
    const char* name;
    double cost;  // against a budget of 10
    const char* figure;
    // Against a budget of 10, a cost of 6.9 is a fraction of 0.69 and a fill of 690. A cost of 13
    // is 1.3, and the fill stops at the full bar of 1000.
    int fill;            // of MeterView::kBarMaximum
    const char* colour;  // "accent", "orange" or "red"
  };
  // 7.06 is 70.6 %, shown as 71 %, while the bar keeps the finer value of 706.
  const Case cases[] = {
      {"below orange", 6.9, "69%", 690, "accent"},
      {"orange from 0.7", 7, "70%", 700, "orange"},
      {"rounded half away from zero", 7.06, "71%", 706, "orange"},
      {"red from 0.9", 9, "90%", 900, "red"},
      {"over the limit fills the bar", 13, "130%", 1000, "red"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env{kNow};
    // Older than 30 minutes: no burn rate, so no run-out estimate either.
    SessionLog(env.logRoot(), "p/s.jsonl").usage({.date = kNow - 50 * kMinute, .dollars = c.cost});
    Store store(StoreMode::Passive, env.store());
    store.scanNow();
    Settings s;
    s.windowBudget = 10;
    // The large weekly budget keeps the week gauge calibrated, so the hint stays hidden in every
    // case.
    s.weeklyBudget = 1000;
    store.setSettings(s);
    RecordingOpener opener;
    MenuPanel panel(store, opener, [] {});
    panel.showAt(QPoint(100, 0));

    auto* gauge = panel.findChild<MeterView*>("meter.window");
    auto* bar = gauge->findChild<QProgressBar*>("bar");
    EXPECT_EQ(gauge->findChild<QLabel*>("figure")->text(), c.figure);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), c.fill);
    const QColor accent = panel.palette().color(QPalette::Active, QPalette::Highlight);
    const QColor tint = bar->palette().color(QPalette::Active, QPalette::Highlight);
    // The tint is matched against the palette's highlight and the two threshold tints. Anything
    // else falls back to the colour's name, so a mismatch prints something readable.
    const std::string colour = tint == accent                            ? "accent"
                               : tint == meterTint(0.7, panel.palette()) ? "orange"
                               : tint == meterTint(0.9, panel.palette())
                                   ? "red"
                                   : tint.name().toStdString();
    EXPECT_EQ(colour, c.colour);
    EXPECT_FALSE(panel.findChild<QPushButton*>("calibrationHint")->isVisible());
  }
  // The three colours are told apart.
  const QPalette palette;
  EXPECT_NE(meterTint(0.7, palette), meterTint(0.9, palette));
  // 0.69 must not already take the orange tint.
  EXPECT_NE(meterTint(0.69, palette), meterTint(0.7, palette));
}

TEST_F(Panel, WindowLineWithRunOutEstimate) {
  // $6.90 ten minutes ago: $13.80 an hour, $3.10 left of 10 lasts 808 seconds (07:13).
  write({.date = kNow - 10 * kMinute, .dollars = 6.9});
  // Both gauges are calibrated, so the window line adds the run-out time after the reset time.
  open(budgets(10, 100));
  EXPECT_EQ(sub("meter.window"),
            "Resets 11:00" NNBSP "AM · at this pace you hit the limit ~7:13" NNBSP "AM");
}

TEST_F(Panel, NoActiveWindow) {
  // 01:00 in New York; that window ended at 06:00.
  write({.date = kNow - 6 * kHour, .dollars = 4});
  open();
  EXPECT_EQ(sub("meter.window"), "No active window");
  // Outside any active window the window's cost is zero, even though the week still holds the
  // record.
  EXPECT_EQ(figure("meter.window"), "$0.00");
  EXPECT_EQ(figure("meter.week"), "$4.00");

  // A shown panel rebuilds on the next event loop turn, hence processEvents. Then 0 of 10 reads 0
  // % and 4 of 100 reads 4 %.
  store->setSettings(budgets(10, 100));
  QCoreApplication::processEvents();
  EXPECT_EQ(figure("meter.window"), "0%");
  EXPECT_EQ(bar("meter.window")->value(), 0);
  EXPECT_EQ(figure("meter.week"), "4%");
}

TEST_F(Panel, WeekLineNamesTheNextReset) {
  write({.date = kNow - 50 * kMinute, .dollars = 1});
  Settings s;
  s.weeklyResetWeekday = 2;  // Monday, 09:00: at Monday 07:00 the week began Dec 8
  s.weeklyResetHour = 9;
  open(s);
  EXPECT_EQ(sub("meter.week"), "Resets Dec 15, 2025, 9:00" NNBSP "AM");

  // A weekday no calendar has (a hand-edited file) is a rolling week.
  s.weeklyResetWeekday = 9;
  // The shown panel picks up the new settings only after its queued rebuild runs.
  store->setSettings(s);
  QCoreApplication::processEvents();
  EXPECT_EQ(sub("meter.week"), "Last 7 days · set your reset day in Settings");
}

// A record ten days old counts for the month's clients but not for the week's prompts. The prompt
// section keeps its title with no rows, and the week gauge reads zero.
TEST_F(Panel, EmptyWeekHasNoWhatIfAndAnEmptyPromptList) {
  // Earlier this month but before the rolling week.
  writePrompt("refactor the parser", {.date = kNow - 10 * 86400, .dollars = 2});
  open();
  EXPECT_FALSE(label("whatIf")->isVisible());
  EXPECT_TRUE(rows("section.prompts").empty());
  auto* prompts = panel->findChild<PanelSection*>("section.prompts");
  EXPECT_TRUE(prompts->title()->isVisible());
  EXPECT_EQ(prompts->title()->text(), "Most expensive prompts this week");
  ASSERT_EQ(rows("section.clients").size(), 1u);
  EXPECT_EQ(rows("section.clients")[0]->label()->text(), "Unassigned");
  EXPECT_EQ(rows("section.clients")[0]->amount()->text(), "$2.00");
  EXPECT_EQ(figure("meter.week"), "$0.00");
}

// A record costing nothing still lists its prompt, but the what-if line needs a week cost above
// zero.
TEST_F(Panel, WeekWhoseRecordsCostNothingHasNoWhatIf) {
  write({.date = kNow - 50 * kMinute, .dollars = 0});
  open();
  EXPECT_FALSE(label("whatIf")->isVisible());
  EXPECT_EQ(rows("section.prompts").size(), 1u);
}

// Seven clients, each matched by its working folder and billed i dollars i hours ago. Both lists
// keep the top five, most expensive first, so the rows read 7 down to 3.
TEST_F(Panel, ListsShowTheFiveMostExpensiveInOrder) {
  Settings s;
  for (int i = 1; i <= 7; ++i) {
    const std::string name = "client" + std::to_string(i);
    s.clientRules.push_back({Uuid::random(), "Client " + std::to_string(i), name});
    writePrompt("prompt " + std::to_string(i), {.date = kNow - i * kHour,
                                                .dollars = double(i),
                                                .cwd = "/work/" + name,
                                                .session = "s" + std::to_string(i)});
  }
  open(s);
  const auto clients = rows("section.clients");
  ASSERT_EQ(clients.size(), 5u);
  const auto prompts = rows("section.prompts");
  ASSERT_EQ(prompts.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(clients[i]->label()->text(), QString("Client %1").arg(7 - i));
    EXPECT_EQ(clients[i]->amount()->text(), QString("$%1.00").arg(7 - i));
    EXPECT_EQ(prompts[i]->label()->text(), QString("prompt %1").arg(7 - i));
  }
  // Fewer entries later: the extra rows go.
  s.clientRules.resize(1);
  // With one rule left, the other six folders fall to Unassigned, whose 2 + 3 + 4 + 5 + 6 + 7 = 27
  // dollars put it above Client 1's single dollar.
  store->setSettings(s);
  QCoreApplication::processEvents();
  ASSERT_EQ(rows("section.clients").size(), 2u);
  EXPECT_EQ(rows("section.clients")[0]->label()->text(), "Unassigned");
  EXPECT_EQ(rows("section.clients")[1]->label()->text(), "Client 1");
}

// A 120-character prompt wrapped in markup and a long client name must both be cut at their end on
// one line. The five-digit amount must keep its full width inside the row and the panel.
TEST_F(Panel, LongNamesAreCutAtTheEndAndAmountsStayWhole) {
  const std::string longPrompt(120, 'w');
  const std::string longClient =
      "Tremendously Long Client Name Incorporated International Holdings";
  Settings s;
  s.clientRules.push_back({Uuid::random(), longClient, "shop"});
  writePrompt("Explain <b>" + longPrompt + "</b>", {.date = kNow - 50 * kMinute, .dollars = 12345});
  open(s);
  for (const char* section : {"section.prompts", "section.clients"}) {
    SCOPED_TRACE(section);
    ASSERT_EQ(rows(section).size(), 1u);
    PanelRow* row = rows(section)[0];
    const QString drawn = row->label()->elidedText();
    EXPECT_TRUE(drawn.endsWith(QChar(0x2026))) << drawn.toStdString();
    // chopped(1) drops the ellipsis, so the drawn text must be a prefix of the full label.
    EXPECT_TRUE(row->label()->text().startsWith(drawn.chopped(1))) << drawn.toStdString();
    EXPECT_EQ(row->label()->height(), row->amount()->height());  // one line
    // This amount is shown without cents.
    EXPECT_EQ(row->amount()->text(), "$12345");
    EXPECT_GE(row->amount()->width(), row->amount()->sizeHint().width());
    EXPECT_LE(row->amount()->geometry().right(), row->contentsRect().right());
    EXPECT_LE(row->mapTo(panel.get(), row->rect().bottomRight()).x(), panel->width());
  }
  // The whole text is what a screen reader hears; markup stays plain text.
  EXPECT_EQ(rows("section.prompts")[0]->label()->accessibleName(),
            QString::fromStdString("Explain <b>" + longPrompt + "</b>"));
  EXPECT_EQ(rows("section.prompts")[0]->label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(rows("section.clients")[0]->label()->text(), QString::fromStdString(longClient));
}

// A window budget of 0 and a week budget of -5 both fail the panel's check that a budget is above
// zero, so neither gauge shows a bar.
TEST_F(Panel, ZeroOrNegativeBudgetShowsMoneyWithoutABar) {
  write({.date = kNow - 50 * kMinute, .dollars = 2.5});
  open(budgets(0, -5));
  EXPECT_EQ(figure("meter.window"), "$2.50");
  EXPECT_EQ(figure("meter.week"), "$2.50");
  EXPECT_FALSE(bar("meter.window")->isVisible());
  EXPECT_FALSE(bar("meter.week")->isVisible());
  // Such a calibration is no calibration: the hint offers another.
  EXPECT_TRUE(button("calibrationHint")->isVisible());
}

// The hint asks for settings without activation and leaves the panel open. The buttons ask with
// activation and close the drop-down, so the panel is shown again before each later click.
TEST_F(Panel, HintOpensSettingsBehindButtonsOpenAndActivate) {
  open();
  QTest::mouseClick(button("calibrationHint"), Qt::LeftButton);
  ASSERT_EQ(opener.calls.size(), 1u);
  EXPECT_EQ(opener.calls[0], std::make_pair(QString("settings"), false));
  EXPECT_TRUE(panel->isVisible());

  QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
  ASSERT_EQ(opener.calls.size(), 2u);
  EXPECT_EQ(opener.calls[1], std::make_pair(QString("settings"), true));
  EXPECT_FALSE(panel->isVisible());

  panel->showAt(QPoint(400, 0));
  QTest::mouseClick(button("clientsButton"), Qt::LeftButton);
  ASSERT_EQ(opener.calls.size(), 3u);
  EXPECT_EQ(opener.calls[2], std::make_pair(QString("clients"), true));

  panel->showAt(QPoint(400, 0));
  QTest::mouseClick(button("quitButton"), Qt::LeftButton);
  // Quit only calls the callback; no further window is requested.
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(opener.calls.size(), 3u);
}

TEST_F(Panel, ControlsAreReachedByTabAndKnownByName) {
  open();
  // Waits for activation first, so keyboard focus starts inside the panel.
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  std::vector<QString> reached;
  // Four Tabs walk the hint and the three buttons in layout order. Names are read through the
  // accessibility interface a screen reader uses.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focus);
    ASSERT_NE(accessible, nullptr);
    reached.push_back(accessible->text(QAccessible::Name));
  }
  EXPECT_EQ(reached, (std::vector<QString>{"Show limits as %: calibrate with /usage…",
                                           "Clients & export", "Settings", "Quit"}));
  // Return presses the focused button.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(quits, 1);
  // The panel itself is a named window a screen reader sees.
  EXPECT_EQ(panel->accessibleName(), "Zarnivel");
  EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Tool));
  // A tool window, not a popup, which is what keeps it visible to screen readers.
  EXPECT_FALSE((panel->windowFlags() & Qt::WindowType_Mask) == Qt::Popup);
}

// While the panel is hidden, a store change only marks it dirty: the old figure and the hint stay
// until showAt rebuilds.
TEST_F(Panel, ChangesWhileHiddenWaitForTheNextShowing) {
  write({.date = kNow - 50 * kMinute, .dollars = 5});
  open();
  panel->close();
  store->setSettings(budgets(10, 100));
  QCoreApplication::processEvents();
  // Nothing was laid out again while hidden.
  EXPECT_EQ(figure("meter.window"), "$5.00");
  // isVisibleTo is needed because isVisible is false for every child of a hidden panel.
  EXPECT_TRUE(button("calibrationHint")->isVisibleTo(panel.get()));

  panel->showAt(QPoint(400, 0));
  EXPECT_EQ(figure("meter.window"), "50%");
  EXPECT_FALSE(button("calibrationHint")->isVisibleTo(panel.get()));
}

// The tray creates the panel over an empty store at start; the first scan
// fills it while hidden. The first showing is as tall as its content where
// the screen has room (no scroll bar, even after the window manager passed
// on a smaller size for a moment), and as tall as the screen, scrolling,
// where it has not (big fonts make the offscreen screen short for it).
TEST_F(Panel, FirstShowingAfterFillingWhileHiddenFitsItsContent) {
  const QFont normal = QApplication::font();
  for (const double scale : {1.0, 2.5}) {
    SCOPED_TRACE(scale == 1.0 ? "normal screen" : "short screen");
    QFont f = normal;
    f.setPointSizeF(normal.pointSizeF() * scale);
    // The scaled font is set before the panel is built, so its widgets take the larger size. It is
    // restored right after so later cases and tests start from the normal font.
    QApplication::setFont(f);
    store = std::make_unique<Store>(StoreMode::Passive, env.store());
    panel = std::make_unique<MenuPanel>(*store, opener, [this] { ++quits; });
    QApplication::setFont(normal);
    // The logs are written after the panel exists, so the first scan fills it while it is hidden.
    for (int i = 1; i <= 5; ++i)
      writePrompt(
          "prompt " + std::to_string(i),
          {.date = kNow - i * kMinute, .dollars = double(i), .session = "s" + std::to_string(i)});
    store->refresh();
    env.scheduler.runAll();
    QCoreApplication::processEvents();
    panel->showAt(QPoint(400, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    ASSERT_EQ(rows("section.prompts").size(), 5u);

    auto* scroll = panel->findChild<QScrollArea*>("scroll");
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int content = scroll->widget()->heightForWidth(scroll->width());
    // A passing smaller size and then the right one, as a window manager may
    // report them around the first mapping.
    const QSize fitted = panel->size();
    // First half the height, then the fitted size, as a window manager may report; the panel must
    // end at the fitted size.
    panel->windowHandle()->resize(fitted.width(), fitted.height() / 2);
    QCoreApplication::processEvents();
    panel->windowHandle()->resize(fitted);
    QCoreApplication::processEvents();
    ASSERT_EQ(panel->size(), fitted);

    EXPECT_TRUE(area.contains(panel->geometry()));
    QWidget* quit = button("quitButton");
    // The extra 2 is the one-pixel outline on each side of the scroll area.
    if (content + 2 <= area.height()) {
      EXPECT_EQ(scale, 1.0) << "the big font was meant to overflow the screen";
      EXPECT_EQ(panel->height(), content + 2);
      EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
      EXPECT_EQ(scroll->widget()->width(), scroll->width()) << "no room kept for a scroll bar";
      EXPECT_TRUE(panel->rect().contains(quit->mapTo(panel.get(), quit->rect().bottomRight())));
    } else {
      EXPECT_EQ(scale, 2.5);
      EXPECT_EQ(panel->height(), area.height());
      EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
      // The last button is reached by scrolling, whole.
      EXPECT_GE(quit->height(), quit->minimumSizeHint().height());
      scroll->ensureWidgetVisible(quit);
      EXPECT_TRUE(scroll->viewport()->rect().contains(
          quit->mapTo(scroll->viewport(), quit->rect().bottomRight())));
    }
    // The panel goes before the next case replaces the store, since it unsubscribes from the store
    // it was built on. The logs are removed so the next scale starts from an empty home.
    panel.reset();
    std::filesystem::remove_all(env.logRoot());
  }
}

// An empty home: the lists give way to one line saying where logs were
// looked for, or that the folders hold no billed message; not while the
// first scan is still running, and not once there is a record.
TEST_F(Panel, EmptyHomeSaysWhereLogsWereLookedFor) {
  store = std::make_unique<Store>(StoreMode::Passive, env.store());
  panel = std::make_unique<MenuPanel>(*store, opener, [this] { ++quits; });
  store->refresh();  // the first scan waits in the manual scheduler
  panel->showAt(QPoint(400, 0));
  QLabel* line = label("emptyState");
  ASSERT_NE(line, nullptr);
  // While the first scan still runs, no empty-state line shows: the last scan time is still the
  // distant past.
  EXPECT_FALSE(line->isVisible());

  env.scheduler.runAll();
  QCoreApplication::processEvents();
  // A finished scan that found no logs names both folders that were searched.
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->text(),
            "No Claude Code logs found in ~/.claude/projects or ~/.config/claude/projects.");
  EXPECT_FALSE(child("section.prompts")->isVisible());
  EXPECT_FALSE(child("section.clients")->isVisible());

  SessionLog(env.logRoot(), "p/s.jsonl").prompt("hello");
  store->refresh();
  env.scheduler.runAll();
  QCoreApplication::processEvents();
  // A log holding only a prompt is found but bills nothing, so the line switches to that wording
  // and names just the folder that was found.
  EXPECT_EQ(line->text(), "No billed Claude Code messages found in ~/.claude/projects.");

  write({.date = kNow - 50 * kMinute, .dollars = 1});
  store->refresh();
  env.scheduler.runAll();
  QCoreApplication::processEvents();
  EXPECT_FALSE(line->isVisible());
  EXPECT_TRUE(child("section.prompts")->isVisible());
  EXPECT_TRUE(child("section.clients")->isVisible());
}

TEST_F(Panel, ShownPanelFollowsTheStoreAndShowsScanning) {
  write({.date = kNow - 50 * kMinute, .dollars = 1});
  open();
  write({.date = kNow - 40 * kMinute, .dollars = 2}, "p/t.jsonl");
  // The queued rebuild then shows the progress bar; finishing the scan hides it and adds the
  // second record, so $1 + $2 = $3.
  store->refresh();  // sets scanning; the scan waits in the manual scheduler
  QCoreApplication::processEvents();
  EXPECT_TRUE(child("header.scanning")->isVisible());
  env.scheduler.runAll();
  QCoreApplication::processEvents();
  EXPECT_FALSE(child("header.scanning")->isVisible());
  EXPECT_EQ(label("header.today")->text(), "Today $3.00");
  EXPECT_EQ(figure("meter.window"), "$3.00");
}

// Escape closes the drop-down. After it is reopened, activating another window closes it too,
// because it had been active since it was shown.
TEST_F(Panel, EscapeAndLosingActivationClose) {
  open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  QTest::keyClick(panel.get(), Qt::Key_Escape);
  EXPECT_FALSE(panel->isVisible());

  panel->showAt(QPoint(400, 0));
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  QWidget elsewhere;
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  EXPECT_FALSE(panel->isVisible());
}

// Like a desktop menu, the next press outside closes the panel: one that
// reaches it from beside its frame, and one on another of the program's
// windows, which still gets its press. Presses inside work as ever. (Presses
// on the desktop and other programs are read from the X display; see the
// tray host checks.)
TEST_F(Panel, APressOutsideCloses) {
  open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  QTest::mouseClick(button("calibrationHint"), Qt::LeftButton);
  EXPECT_TRUE(panel->isVisible()) << "a press inside";

  // A press 30 pixels left of the panel is delivered to the panel itself, but its global position
  // lies outside the frame, so the event filter closes it.
  QTest::mousePress(panel.get(), Qt::LeftButton, {}, QPoint(-30, 10));
  EXPECT_FALSE(panel->isVisible()) << "a press beside it";
  // The release reaches a panel that is already hidden and changes nothing.
  QTest::mouseRelease(panel.get(), Qt::LeftButton, {}, QPoint(-30, 10));

  QPushButton other(QStringLiteral("Other window"));
  int clicks = 0;
  QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
  other.setGeometry(600, 400, 120, 30);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  panel->showAt(QPoint(100, 0));
  EXPECT_TRUE(panel->isVisible());
  // The application-wide filter sees the press on the other window and closes the panel. The press
  // still reaches its target, which counts one click.
  QTest::mouseClick(&other, Qt::LeftButton);
  EXPECT_FALSE(panel->isVisible()) << "a press on another window";
  EXPECT_EQ(clicks, 1);

  // Hidden, it watches nothing: presses elsewhere change nothing.
  QTest::mouseClick(&other, Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(panel->isVisible());
}

// Anchors at each corner of the work area, and one far off every screen, must all leave the panel
// wholly inside the primary work area.
TEST_F(Panel, StaysOnTheScreenNearItsEdges) {
  write({.date = kNow - 50 * kMinute, .dollars = 1});
  open();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GT(area.width(), MenuPanel::kWidth);
  struct Case {
    const char* name;
    QPoint anchor;
  };
  const Case cases[] = {
      {"top left corner", area.topLeft()},
      {"top right corner", area.topRight()},
      {"bottom right corner (a bottom tray)", area.bottomRight()},
      {"bottom left corner", area.bottomLeft()},
      {"beyond every screen", QPoint(-5000, 99999)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel->showAt(c.anchor);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(area.contains(panel->geometry()))
        << panel->geometry().x() << "," << panel->geometry().y();
  }
  // Below a top bar it drops down; above a bottom tray it opens upwards.
  panel->showAt(QPoint(area.center().x(), area.top()));
  EXPECT_GT(panel->geometry().top(), area.top());
  panel->showAt(QPoint(area.center().x(), area.bottom()));
  EXPECT_LT(panel->geometry().bottom(), area.bottom());
  EXPECT_EQ(panel->width(), MenuPanel::kWidth);
}

TEST_F(Panel, ScrollsOnAScreenTooShortForIt) {
  // Big fonts on a short screen: the panel is as tall as the screen at most,
  // and its last button is reached by scrolling, not cut off or squeezed.
  for (int i = 1; i <= 5; ++i)
    writePrompt(
        "prompt " + std::to_string(i),
        {.date = kNow - i * kMinute, .dollars = double(i), .session = "s" + std::to_string(i)});
  const QFont normal = QApplication::font();
  QFont big = normal;
  big.setPointSizeF(normal.pointSizeF() * 2.5);
  QApplication::setFont(big);
  // The big font is in effect while the panel is built and shown, then restored.
  open();
  QApplication::setFont(normal);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(area.contains(panel->geometry()));
  QWidget* quit = button("quitButton");
  EXPECT_GE(quit->height(), quit->minimumSizeHint().height());
  for (PanelRow* row : rows("section.prompts"))
    EXPECT_GE(row->height(), row->minimumSizeHint().height());
  auto* scroll = panel->findChild<QScrollArea*>("scroll");
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
}

}  // namespace
}  // namespace zarnivel::ui
