/*
 * Drives SettingsWindow over a WindowsFixture store with real widgets, finding children by object
 * name. Each test checks both what is shown and what reaches the store and its saved settings
 * file. The tests cover the section texts and field labels, window size and scrolling, and the
 * autostart entry under the fixture home. They also cover the privacy text builder, calibration
 * from typed percentages, and the weekly reset weekday and hour. Further tests cover the menu bar
 * segments, localised weekday names, following store changes, the readings from the cached usage
 * file, and keyboard focus order. The autostart tests set environment variables just around the
 * calls that read them and clear them afterwards.
 */
#include "ui/windows/settings_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui/widgets/text_colours.h"
#include "windows_fixture.h"

namespace zarnivel::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zarnivel::testing::WindowsFixture;

// Uses EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT.
// Streaming the name makes the failure say which child was missing.
template <class T>
T* child(QWidget& window, const char* name) {
  T* found = window.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Finds the label whose buddy is field, the label that names it for mnemonics and assistive tools.
// The placeholder makes an unlabelled field fail with readable text instead of an empty string.
QString buddyText(QWidget& window, QWidget* field) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->buddy() == field) return label->text();
  }
  return QStringLiteral("(no label)");
}

// Collects the combo texts in index order so gmock matchers can compare the whole list.
std::vector<std::string> comboItems(QComboBox* combo) {
  std::vector<std::string> items;
  for (int i = 0; i < combo->count(); ++i)
    items.push_back(combo->itemText(i).toStdString());
  return items;
}

TEST(SettingsWindow, HasTheTitleAndTextsOfItsSections) {
  WindowsFixture f;
  SettingsWindow window(*f.store);
  EXPECT_EQ(window.windowTitle(), "Zarnivel settings");
  QStringList texts;
  // The accessible name is taken when set because the privacy label is matched by its accessible
  // name, as the size test below does. Other labels fall back to their shown text.
  for (QLabel* label : window.findChildren<QLabel*>())
    texts << (label->accessibleName().isEmpty() ? label->text() : label->accessibleName());
  // The privacy sentence listed here is the default one, which names the ledger in its tilde form
  // under the home folder.
  for (const char* text :
       {"Show limits as a percentage", "Weekly reset", "Menu bar shows", "Startup", "Alerts",
        "Privacy",
        "Notifications at 70% and 90% of the 5-hour window and the weekly limit (after "
        "calibration).",
        "Zarnivel only reads Claude Code's log files on this computer (~/.claude/projects) and "
        "the usage percentages Claude Code caches on this computer (nothing else of "
        "~/.claude.json). It never asks for your Claude login, cookies or tokens and sends "
        "nothing anywhere. It keeps its own record of costs (no prompt text) in "
        "~/.local/share/Zarnivel/ledger.sqlite3, so your usage still counts after Claude Code "
        "deletes old logs."})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
  EXPECT_EQ(buddyText(window, child<QLineEdit>(window, "windowPercent")),
            "Current session (5-hour) %");
  EXPECT_EQ(buddyText(window, child<QLineEdit>(window, "weekPercent")), "Current week %");
  EXPECT_EQ(buddyText(window, child<QComboBox>(window, "resetWeekday")), "Resets on");
  // The hour label shows the chosen hour, so it reads At 0:00 for the default value.
  EXPECT_EQ(buddyText(window, child<QSpinBox>(window, "resetHour")), "At 0:00");
  // Looked up as a plain QWidget because only its label is checked here; the segments inside it
  // are tool buttons named today, window and week.
  EXPECT_EQ(buddyText(window, child<QWidget>(window, "menuBar")), "Menu bar");
}

// 480 px wide and as tall as the whole form at the default font (the screen
// has room): nothing is cut and nothing scrolls, also when the privacy text
// names a long path; and the user may make it smaller or larger.
TEST(SettingsWindow, FitsItsWholeContentWithoutScrolling) {
  // Runs twice. The second pass uses a data folder path well over 100 characters, so the privacy
  // label must wrap onto more lines and still fit.
  for (const bool longPath : {false, true}) {
    SCOPED_TRACE(longPath ? "long ledger path" : "default ledger path");
    WindowsFixture f;
    if (longPath) {
      f.env.paths.dataFolder = f.env.home.path() + "/" + std::string(40, 'a') +
                               "/shared/application-data/" + std::string(60, 'b') + "/Zarnivel";
      // A new Passive store is built from the changed environment so the window sees the long data
      // folder.
      f.store = std::make_unique<Store>(StoreMode::Passive, f.env.store());
    }
    SettingsWindow window(*f.store);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.width(), 480);
    // A minimum size below the shown size and an unlimited maximum size are what let the user
    // shrink or enlarge the window.
    EXPECT_LT(window.minimumHeight(), window.height());
    EXPECT_LT(window.minimumWidth(), window.width());
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    auto* scroll = window.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    // Content height equal to viewport height means the form fills the view exactly, neither cut
    // off nor leaving anything to scroll.
    EXPECT_EQ(scroll->widget()->height(), scroll->viewport()->height());
    QLabel* privacy = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
      if (label->accessibleName().startsWith("Zarnivel only reads")) privacy = label;
    ASSERT_NE(privacy, nullptr);
    // The run of 60 b characters appears in the text only on the pass that rebuilt the store with
    // the long path.
    EXPECT_EQ(privacy->accessibleName().contains(QString::fromStdString(std::string(60, 'b'))),
              longPath);
    // The whole text is laid out and inside the window.
    EXPECT_GE(privacy->height(), privacy->heightForWidth(privacy->width()));
    // Mapping the label's bottom-right corner into window coordinates checks that no layout pushed
    // it past the window's edges.
    EXPECT_LE(privacy->mapTo(&window, privacy->rect().bottomRight()).y(), window.height());
    EXPECT_LE(privacy->mapTo(&window, privacy->rect().bottomRight()).x(), window.width());
  }
}

// The box shows whether the autostart entry exists and writes or removes it.
TEST(SettingsWindow, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  WindowsFixture f;
  // The entry is expected under the fixture's home, so these tests never reach the real autostart
  // folder.
  const std::string entry =
      f.env.home.path() + "/.config/autostart/io.github.zarnivel.Zarnivel.desktop";
  SettingsWindow window(*f.store);
  window.show();
  auto* box = child<QCheckBox>(window, "autostart");
  EXPECT_EQ(box->text(), "Start Zarnivel at login");
  EXPECT_FALSE(box->isChecked());

  ::testing::internal::CaptureStderr();
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));  // on its mark
  // Run from the build folder, which it says.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(", in a build folder; it stops working"),
            std::string::npos);
  ASSERT_TRUE(std::filesystem::exists(entry));
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  // This test program lies in the build folder beside `zarnivel`, which it
  // stands for, as the tray helper there does.
  std::string program = QCoreApplication::applicationDirPath().toStdString() + "/zarnivel";
  // Falls back to this test binary when no zarnivel sits beside it. The Exec line is expected to
  // carry the fully resolved path, so canonical resolves any symlinks before comparing.
  if (!std::filesystem::exists(program))
    program = QCoreApplication::applicationFilePath().toStdString();
  EXPECT_NE(text.str().find("\nExec=" + std::filesystem::canonical(program).string() + "\n"),
            std::string::npos)
      << text.str();

  box->toggle();  // an assistive tool's toggle action
  // Unticking deletes the file itself instead of leaving a disabled entry.
  EXPECT_FALSE(std::filesystem::exists(entry));

  // Started as `zarnivel`, which handed over to the tray helper: the entry
  // starts `zarnivel` again, not the helper.
  ::setenv("ZARNIVEL_PROGRAM", "/opt/z/bin/zarnivel", 1);
  ::testing::internal::CaptureStderr();
  // With ZARNIVEL_PROGRAM set, that path is written and no build-folder warning is printed. The
  // variable is cleared right after, so later steps and tests see the normal path.
  box->toggle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("build folder"), std::string::npos)
      << "an installed program";
  ::unsetenv("ZARNIVEL_PROGRAM");
  // Empties the stream before reading the rewritten file; without this, the old text would still
  // match the search.
  text.str(std::string());
  text << std::ifstream(entry).rdbuf();
  EXPECT_NE(text.str().find("\nExec=/opt/z/bin/zarnivel\n"), std::string::npos) << text.str();
  box->toggle();
  EXPECT_FALSE(std::filesystem::exists(entry));

  // Written elsewhere while the window was closed: shown at the next showing.
  window.close();
  std::ofstream(entry) << "[Desktop Entry]\n";
  window.show();
  EXPECT_TRUE(box->isChecked());
}

// The copy older versions wrote, or the README told users to make, is the same
// entry: shown ticked, never joined by a second one, removed with it.
TEST(SettingsWindow, StartAtLoginKnowsTheEntryUnderItsOldName) {
  WindowsFixture f;
  const std::string folder = f.env.home.path() + "/.config/autostart/";
  const std::string entry = folder + "io.github.zarnivel.Zarnivel.desktop";
  const std::string old = folder + "zarnivel.desktop";
  std::filesystem::create_directories(folder);
  std::ofstream(old) << "[Desktop Entry]\nExec=zarnivel\n";
  SettingsWindow window(*f.store);
  window.show();
  auto* box = child<QCheckBox>(window, "autostart");
  EXPECT_TRUE(box->isChecked());
  // Unticking removes the file under both names, so no leftover entry keeps starting the program.
  box->toggle();
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_FALSE(std::filesystem::exists(entry));

  // Copied in by hand while the window was open (so the box still shows it
  // off): ticking leaves one entry.
  std::ofstream(old) << "[Desktop Entry]\nExec=zarnivel\n";
  // The box is still unticked while the old file exists, so this toggle ticks it: the new entry is
  // written and the old one removed.
  box->toggle();
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_FALSE(std::filesystem::exists(old));
}

// The entry starts `zarnivel` by name when PATH finds this very program.
TEST(SettingsWindow, StartAtLoginWritesTheNameFoundOnPath) {
  WindowsFixture f;
  const std::string bin = f.env.home.path() + "/bin";
  std::filesystem::create_directories(bin);
  // A symlink named zarnivel to this test binary, in a folder put first on PATH, so looking up
  // zarnivel on PATH finds the running program.
  std::filesystem::create_symlink(QCoreApplication::applicationFilePath().toStdString(),
                                  bin + "/zarnivel");
  // getenv returns null when PATH is unset; the check avoids building a string from a null
  // pointer.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  ::setenv("ZARNIVEL_PROGRAM", (bin + "/zarnivel").c_str(), 1);
  SettingsWindow window(*f.store);
  window.show();
  // Toggled before the variables are restored, because the entry is written during this call.
  child<QCheckBox>(window, "autostart")->toggle();
  ::unsetenv("ZARNIVEL_PROGRAM");
  ::setenv("PATH", path.c_str(), 1);
  std::stringstream text;
  text << std::ifstream(f.env.home.path() +
                        "/.config/autostart/io.github.zarnivel.Zarnivel.desktop")
              .rdbuf();
  // Exec holds the bare name, not the symlink's absolute path.
  EXPECT_NE(text.str().find("\nExec=zarnivel\n"), std::string::npos) << text.str();
}

TEST(SettingsWindow, PrivacyTextNamesTheLedgerOnlyWhereThereIsOne) {
  const QString base = QStringLiteral(
      "Zarnivel only reads Claude Code's log files on this computer (~/.claude/projects) and "
      "the usage percentages Claude Code caches on this computer (nothing else of "
      "~/.claude.json). It never asks for your Claude login, cookies or tokens and sends "
      "nothing anywhere.");
  // Without arguments no ledger is named, and only the base sentences remain.
  EXPECT_EQ(privacyText(), base);
  // A ledger outside the home folder is named by its full path.
  EXPECT_EQ(privacyText("/data/z/ledger.sqlite3", "/home/me"),
            base +
                " It keeps its own record of costs (no prompt text) in /data/z/ledger.sqlite3, "
                "so your usage still counts after Claude Code deletes old logs.");
  // A ledger inside the home, here /home/me, is named with the home part replaced by a tilde.
  EXPECT_TRUE(privacyText("/home/me/.local/share/Zarnivel/ledger.sqlite3", "/home/me")
                  .contains("in ~/.local/share/Zarnivel/ledger.sqlite3,"));
}

TEST(SettingsWindow, CalibrateWithBothFieldsEmptyShowsSavedAndChangesNothing) {
  WindowsFixture f;
  SettingsWindow window(*f.store);
  window.show();
  // The saved label starts hidden, and the button shows it even when nothing changes.
  auto* saved = child<QLabel>(window, "saved");
  EXPECT_FALSE(saved->isVisible());
  QTest::mouseClick(child<QPushButton>(window, "calibrate"), Qt::LeftButton);
  EXPECT_TRUE(saved->isVisible());
  // Green, and readable on the window.
  const QColor green = saved->palette().color(QPalette::WindowText);
  // Green must exceed both red and blue by more than 40 to read as green rather than grey. It must
  // also reach kMinimumContrast against the window background.
  EXPECT_GT(green.green(), std::max(green.red(), green.blue()) + 40);
  EXPECT_GE(contrastRatio(green, window.palette().color(QPalette::Window)), kMinimumContrast);
  // Both fields empty leave Settings at its defaults, and the fixture finds no settings file.
  EXPECT_EQ(f.store->settings(), Settings{});
  EXPECT_FALSE(f.settingsText()) << "no file is written";
}

TEST(SettingsWindow, CalibrateReadsBothFieldsAndEnterPressesIt) {
  WindowsFixture f;
  const Instant now = f.env.clock.now();
  // One request of $3.20 an hour ago; the percentages typed below are read as the share of each
  // limit that this cost used.
  f.use("/work/shop", 3.2, now - 3600);
  Store& store = f.scan();
  SettingsWindow window(store);
  window.show();

  auto* windowPercent = child<QLineEdit>(window, "windowPercent");
  auto* weekPercent = child<QLineEdit>(window, "weekPercent");
  QTest::keyClicks(windowPercent, "40");
  // A comma is accepted as the decimal sign, so 12,5 reads as 12.5.
  QTest::keyClicks(weekPercent, "12,5");
  EXPECT_FALSE(store.settings().windowBudget) << "typing alone calibrates nothing";
  QTest::keyClick(weekPercent, Qt::Key_Return);

  ASSERT_TRUE(store.settings().windowBudget);
  ASSERT_TRUE(store.settings().weeklyBudget);
  // Each limit is the cost so far divided by the typed share: 3.2 / 0.40 = 8.0 for the 5-hour
  // window and 3.2 / 0.125 = 25.6 for the week.
  EXPECT_DOUBLE_EQ(*store.settings().windowBudget, 8.0);
  EXPECT_DOUBLE_EQ(*store.settings().weeklyBudget, 25.6);
  EXPECT_EQ(f.savedSettings(), store.settings());
  EXPECT_TRUE(child<QLabel>(window, "saved")->isVisible());
  EXPECT_EQ(windowPercent->text(), "40") << "the typed texts stay";
  EXPECT_EQ(weekPercent->text(), "12,5");

  // A text that is not one number leaves its limit as it was.
  weekPercent->setText(QStringLiteral("35 %"));
  windowPercent->setText(QStringLiteral("20"));
  QTest::keyClick(windowPercent, Qt::Key_Enter);
  // 20 now gives 3.2 / 0.20 = 16.0, while the week stays at 25.6 because 35 % is refused. Enter on
  // the keypad calibrates just as Return does.
  EXPECT_DOUBLE_EQ(*store.settings().windowBudget, 16.0);
  EXPECT_DOUBLE_EQ(*store.settings().weeklyBudget, 25.6);
}

TEST(SettingsWindow, RollingWeekDisablesTheHourAndKeepsItsValue) {
  WindowsFixture f;
  SettingsWindow window(*f.store);
  window.show();
  auto* weekday = child<QComboBox>(window, "resetWeekday");
  auto* hour = child<QSpinBox>(window, "resetHour");
  auto* hourLabel = child<QLabel>(window, "resetHourLabel");
  EXPECT_FALSE(hour->isEnabled()) << "the default week is rolling";

  weekday->setCurrentIndex(2);  // as a click or an assistive tool chooses it
  // The combo index is stored unchanged. Index 0 is the rolling week and 1 to 7 are the weekdays
  // from Sunday, as the language test below lists them.
  EXPECT_EQ(f.store->settings().weeklyResetWeekday, 2);
  ASSERT_TRUE(hour->isEnabled());
  hour->setFocus();
  // Nine Up presses from 0 reach hour 9, and each change is saved as it happens.
  for (int i = 0; i < 9; ++i)
    QTest::keyClick(hour, Qt::Key_Up);
  EXPECT_EQ(hourLabel->text(), "At 9:00");
  EXPECT_EQ(f.savedSettings()->weeklyResetHour, 9);

  // Back to rolling, the hour is disabled but keeps 9, both in the box and in the settings, so
  // choosing a weekday again restores it.
  weekday->setCurrentIndex(0);
  EXPECT_EQ(f.savedSettings()->weeklyResetWeekday, 0);
  EXPECT_FALSE(hour->isEnabled());
  EXPECT_EQ(hour->value(), 9);
  EXPECT_EQ(f.store->settings().weeklyResetHour, 9);

  // Index 7, the last weekday, enables the hour again with its kept value.
  weekday->setCurrentIndex(7);
  EXPECT_EQ(f.store->settings().weeklyResetWeekday, 7);
  EXPECT_TRUE(hour->isEnabled());
  EXPECT_EQ(hour->value(), 9);
}

TEST(SettingsWindow, TheHourStopsAtZeroAndTwentyThree) {
  WindowsFixture f;
  Settings settings;
  settings.weeklyResetWeekday = 2;
  settings.weeklyResetHour = 1;
  // A fixed weekday enables the hour box. Starting at 1, the two Down presses below check that it
  // stops at 0 instead of wrapping to 23.
  f.store->setSettings(settings);
  SettingsWindow window(*f.store);
  window.show();
  auto* hour = child<QSpinBox>(window, "resetHour");
  auto* hourLabel = child<QLabel>(window, "resetHourLabel");
  hour->setFocus();
  QTest::keyClick(hour, Qt::Key_Down);
  QTest::keyClick(hour, Qt::Key_Down);
  EXPECT_EQ(f.store->settings().weeklyResetHour, 0);
  EXPECT_EQ(hourLabel->text(), "At 0:00");
  // Thirty Up presses from 0 would pass 23 by seven; the box stops at 23.
  for (int i = 0; i < 30; ++i)
    QTest::keyClick(hour, Qt::Key_Up);
  EXPECT_EQ(f.store->settings().weeklyResetHour, 23);
  EXPECT_EQ(hourLabel->text(), "At 23:00");
}

TEST(SettingsWindow, ASegmentChangesWhatTheMenuBarShowsAtOnceAndIsSaved) {
  WindowsFixture f;
  SettingsWindow window(*f.store);
  window.show();
  // What a menu-bar title reading the store at each change signal would see.
  std::vector<std::string> seen;
  // Runs on each store change and records what a menu-bar title would read, so both the count and
  // the order of changes are checked, not just the final value.
  f.store->subscribe([&] { seen.push_back(f.store->settings().menuShows); });

  EXPECT_TRUE(child<QToolButton>(window, "today")->isChecked());
  // One mouse click on the window segment causes exactly one change.
  QTest::mouseClick(child<QToolButton>(window, "window"), Qt::LeftButton);
  EXPECT_THAT(seen, ElementsAre("window"));
  EXPECT_EQ(f.savedSettings()->menuShows, "window");
  EXPECT_FALSE(child<QToolButton>(window, "today")->isChecked());

  child<QToolButton>(window, "week")->toggle();  // an assistive tool's toggle action
  EXPECT_THAT(seen, ElementsAre("window", "week"));
  EXPECT_EQ(f.savedSettings()->menuShows, "week");
  EXPECT_TRUE(child<QToolButton>(window, "week")->isChecked());
  // The segments are exclusive: checking one unchecks the others.
  EXPECT_FALSE(child<QToolButton>(window, "window")->isChecked());
}

TEST(SettingsWindow, WeekdayNamesFollowTheCalendarsLanguage) {
  // A German locale and Berlin time zone. The two fixtures in one process give different weekday
  // names, so the names follow each store's calendar.
  WindowsFixture german(1'765'800'000.0, "Europe/Berlin", "de_DE");
  SettingsWindow window(*german.store);
  EXPECT_THAT(comboItems(child<QComboBox>(window, "resetWeekday")),
              ElementsAreArray({"Rolling 7 days", "Sonntag", "Montag", "Dienstag", "Mittwoch",
                                "Donnerstag", "Freitag", "Samstag"}));
  WindowsFixture english;
  SettingsWindow englishWindow(*english.store);
  EXPECT_EQ(comboItems(child<QComboBox>(englishWindow, "resetWeekday"))[1], "Sunday");
}

TEST(SettingsWindow, FollowsTheStoreAndLetsGoOfItWhenDestroyed) {
  WindowsFixture f;
  auto window = std::make_unique<SettingsWindow>(*f.store);
  Settings settings;
  settings.weeklyResetWeekday = 3;
  settings.weeklyResetHour = 17;
  settings.menuShows = "week";
  // Changed after the window exists, which checks that the window follows store changes and does
  // not only read them at construction.
  f.store->setSettings(settings);
  EXPECT_EQ(window->findChild<QComboBox*>()->currentIndex(), 3);
  EXPECT_EQ(window->findChild<QSpinBox*>()->value(), 17);
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("resetHourLabel"))->text(), "At 17:00");
  EXPECT_TRUE(window->findChild<QToolButton*>(QStringLiteral("week"))->isChecked());
  EXPECT_EQ(f.store->settings(), settings) << "showing the store changes nothing";

  // The window is destroyed before the next setSettings, which checks that it stopped listening to
  // the store; a callback left registered would reach a destroyed window.
  window.reset();
  f.store->setSettings(Settings{});
}

TEST(SettingsWindow, ShowsClaudeCodesFiguresAndTheSwitchForThem) {
  WindowsFixture f;
  const Instant now = f.env.clock.now();
  // $2.00 of use ten minutes ago, the cost the readings below are compared against.
  f.use("/work/a", 2.0, now - 600);
  {
    // Scanned before any cached usage file exists. The source label stays hidden, while automatic
    // calibration is on by default.
    SettingsWindow window(f.scan());
    window.show();
    EXPECT_FALSE(child<QLabel>(window, "limitsSource")->isVisible()) << "no readings yet";
    EXPECT_TRUE(child<QCheckBox>(window, "calibrateAutomatically")->isChecked());
  }
  // Writes the cached usage file in the fixture home with readings fetched 240 s ago: 42 for the
  // 5-hour window and 15 for the week, each with a reset time in the future.
  std::ofstream(f.env.home.path() + "/.claude.json")
      << R"({"cachedUsageUtilization": {"fetchedAtMs": )"
      << static_cast<long long>(now - 240) * 1000
      << R"(, "utilization": {"five_hour": {"utilization": 42, "resets_at": )"
      << static_cast<long long>(now + 3600) << R"(}, "seven_day": {"utilization": 15, )"
      << R"("resets_at": )" << static_cast<long long>(now + 86400) << "}}}}";
  SettingsWindow window(f.scan());
  window.show();
  QLabel* source = child<QLabel>(window, "limitsSource");
  EXPECT_TRUE(source->isVisible());
  // 240 s shows as 4 minutes. The window limit follows as 2.0 / 0.42, the cost in the window
  // divided by the reported share.
  EXPECT_EQ(source->text(), "From Claude Code, 4 minutes ago: session 42 %, week 15 %");
  EXPECT_DOUBLE_EQ(*f.store->settings().windowBudget, 2.0 / 0.42);

  // Turning the switch off is saved at once and hides the readings; turning it back on shows them
  // again without a new scan.
  child<QCheckBox>(window, "calibrateAutomatically")->setChecked(false);
  EXPECT_FALSE(f.store->settings().calibrateFromClaudeCode);
  EXPECT_FALSE(f.savedSettings()->calibrateFromClaudeCode);
  EXPECT_FALSE(source->isVisible()) << "the readings are ignored now";
  child<QCheckBox>(window, "calibrateAutomatically")->setChecked(true);
  EXPECT_TRUE(source->isVisible());
}

TEST(SettingsWindow, TabFollowsTheLayoutAndEscapeCloses) {
  WindowsFixture f;
  Settings settings;
  settings.weeklyResetWeekday = 2;  // the hour takes part only when enabled
  f.store->setSettings(settings);
  SettingsWindow window(*f.store);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Starts at the first field, so the ten Tab presses go once round the nine stops and come back
  // to it.
  child<QLineEdit>(window, "windowPercent")->setFocus();

  // The focused widget, or the spin box whose field holds the focus.
  auto focused = [] {
    QWidget* widget = QApplication::focusWidget();
    if (widget && !widget->parentWidget()->objectName().isEmpty() &&
        widget->objectName().startsWith(QStringLiteral("qt_")))
      widget = widget->parentWidget();
    return widget ? widget->objectName().toStdString() : std::string("(none)");
  };
  std::vector<std::string> order;
  for (int i = 0; i < 10; ++i) {
    order.push_back(focused());
    // Each press goes to whichever widget holds focus now, so it moves on from where the previous
    // press left it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // The segments take one stop, at the checked one, like a group of radio buttons;
  // "Stop sharing" takes none while there is nothing to stop.
  EXPECT_THAT(order, ElementsAre("windowPercent", "weekPercent", "calibrate", "resetWeekday",
                                 "resetHour", "today", "autostart", "chooseShareFolder",
                                 "calibrateAutomatically", "windowPercent"));
  child<QToolButton>(window, "today")->setFocus();
  // Right arrow moves focus among the segments, as arrow keys do in a group of radio buttons.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(focused(), "window");

  // Escape pressed on a child widget closes the whole window.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace zarnivel::ui
