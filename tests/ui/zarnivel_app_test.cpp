/*
 * Tests the window registry and the application object against a temporary home and a D-Bus
 * connection that is named but never connected. The registry tests check that an identifier maps
 * to at most one live window, that its factory rebuilds the window after the old one is deleted,
 * and that each open decides whether the window is activated. The app tests check three things:
 * the panel falls back to a titled window when there is no tray, the declared windows get their
 * titles, and Quit ends the event loop without rewriting the settings file.
 */
#include "ui/zarnivel_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_environment.h"
#include "ui/panel/menu_panel.h"
#include "ui/ui_wait.h"
#include "ui/adapters/window_registry.h"

namespace zarnivel::ui {
namespace {

using testing::TempDir;
using testing::waitUntil;

TEST(WindowRegistry, OneWindowPerIdentifierMadeAgainAfterClosing) {
  WindowRegistry registry;
  int made = 0;
  registry.declare("settings", "Zarnivel settings", [&] {
    ++made;
    return new QWidget;
  });

  // made counts the factory calls, which proves that reopening a hidden window shows the same
  // instance instead of building a new one.
  registry.openWindow("settings", true);
  QWidget* first = registry.window("settings");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), "Zarnivel settings");

  first->hide();
  registry.openWindow("settings", true);
  EXPECT_EQ(registry.window("settings"), first) << "a second window was made";
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(made, 1);

  first->close();  // deleted on close
  // With deletion on close, the window is only scheduled for deletion; delivering the
  // DeferredDelete events now lets the registry's pointer turn null before the next check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(registry.window("settings"), nullptr);
  registry.openWindow("settings", true);
  EXPECT_EQ(made, 2);

  // An identifier that was never declared opens nothing and yields no window.
  registry.openWindow("nonsense", true);
  EXPECT_EQ(registry.window("nonsense"), nullptr);
}

TEST(WindowRegistry, OpeningWithoutActivationKeepsTheFocusWhereItIs) {
  WindowRegistry registry;
  registry.declare("settings", "Zarnivel settings", [] { return new QWidget; });
  registry.openWindow("settings", false);
  QWidget* window = registry.window("settings");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // An open without activation sets WA_ShowWithoutActivating, and a later activating open must
  // clear it again.
  EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
  registry.openWindow("settings", true);
  EXPECT_FALSE(window->testAttribute(Qt::WA_ShowWithoutActivating));
}

// Gives each app test its own temporary home, with the settings folder placed under it.
struct AppHome {
  AppHome() {
    paths.home = home.path();
    paths.settingsFolder = home.path() + "/.config/Zarnivel";
  }
  TempDir home;
  Paths paths;
};

TEST(ZarnivelApp, WithoutAnyTrayThePanelIsAWindowTitledWithTheLabel) {
  AppHome home;
  // No bus and, offscreen, no tray.
  ZarnivelApp app(QDBusConnection(QStringLiteral("no bus")), home.paths);
  ASSERT_EQ(app.trayMode(), ZarnivelApp::TrayMode::Window);
  EXPECT_TRUE(app.panel().isVisible());
  EXPECT_EQ(app.panel().windowTitle(), QStringLiteral("◔ $0.00"));

  Settings settings = app.store().settings();
  settings.menuShows = "window";
  settings.windowBudget = 10;
  app.store().setSettings(settings);
  // With menuShows set to window and a budget, the title switches from an amount to a percentage.
  EXPECT_EQ(app.panel().windowTitle(), QStringLiteral("◔ 0%"));
  // The test returns only after the store reports no scan running, so the app and the temporary
  // home it reads are not torn down mid-scan.
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

TEST(ZarnivelApp, OpensTheDeclaredWindowsWithTheirTitles) {
  AppHome home;
  ZarnivelApp app(QDBusConnection(QStringLiteral("no bus")), home.paths);
  app.openWindow("clients", true);
  app.openWindow("settings", false);
  ASSERT_NE(app.window("clients"), nullptr);
  ASSERT_NE(app.window("settings"), nullptr);
  EXPECT_EQ(app.window("clients")->windowTitle(), "Clients & export");
  EXPECT_EQ(app.window("settings")->windowTitle(), "Zarnivel settings");
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

TEST(ZarnivelApp, QuitInThePanelEndsTheEventLoopAndLeavesTheSettingsAlone) {
  AppHome home;
  std::filesystem::create_directories(home.paths.settingsFolder);
  const std::string file = home.paths.settingsFolder + "/settings.json";
  const std::string written =
      R"({"clientRules":[],"markupPercent":15,"weeklyResetWeekday":2,"weeklyResetHour":9,)"
      R"("windowBudget":40,"alertLevels":[0.5],"menuShows":"window"})";
  // The file exists before the app is built, so the app loads it at start.
  std::ofstream(file) << written;

  ZarnivelApp app(QDBusConnection(QStringLiteral("no bus")), home.paths);
  EXPECT_EQ(app.store().settings().markupPercent, 15);
  QAbstractButton* quit = nullptr;
  for (QAbstractButton* button : app.panel().findChildren<QAbstractButton*>())
    if (button->text() == "Quit") quit = button;
  ASSERT_NE(quit, nullptr);
  // The click is queued with a zero timer so that it runs inside the loop exec() starts; exec()
  // returning 0 shows that Quit ended that loop.
  QTimer::singleShot(0, quit, &QAbstractButton::click);
  EXPECT_EQ(QApplication::exec(), 0);

  std::stringstream after;
  after << std::ifstream(file).rdbuf();
  // The file must be byte for byte what was written, so quitting does not save the settings.
  EXPECT_EQ(after.str(), written);
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

}  // namespace
}  // namespace zarnivel::ui
