/*
 * Tests ShareSection, the settings part that chooses a share folder. A second fixture acts as
 * another computer that has already written one request into a temporary folder. The folder picker
 * is passed in as a callback that returns an optional path, so an empty optional acts as a
 * cancelled dialog and no real dialog opens. The checks cover the saved settings, whether the stop
 * button is enabled, and the line listing the other computer. They also check that line's age
 * after the clock moves on and the single problem line shown when the folder is missing.
 */
#include "ui/windows/share_section.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <memory>

#include "core/store/settings.h"
#include "windows_fixture.h"

namespace zarnivel::ui {
namespace {

using zarnivel::testing::TempDir;
using zarnivel::testing::WindowsFixture;

// Uses isHidden rather than isVisible because the section is never shown, and isVisible would be
// false for every label.
QStringList shownTexts(QWidget& widget) {
  QStringList texts;
  for (QLabel* label : widget.findChildren<QLabel*>())
    if (!label->isHidden() && !label->text().isEmpty()) texts << label->text();
  return texts;
}

TEST(ShareSection, ChoosingAFolderSharesThroughItAndListsTheOtherComputers) {
  TempDir share;
  // Another computer that already shared one request.
  WindowsFixture laptop;
  laptop.use("/work/shop", 2, laptop.env.clock.now() - 600);
  {
    Settings settings = laptop.store->settings();
    settings.shareFolder = share.path();
    laptop.store->setSettings(settings);
    laptop.scan();
    // Saving with the share folder set leaves one request from the laptop fixture in the folder
    // for the second fixture to import.
    laptop.store->saveHistory();
  }

  WindowsFixture f;
  f.use("/work/blog", 1, f.env.clock.now() - 60);
  f.scan();
  std::optional<QString> answer;
  ShareSection section(*f.store, nullptr, [&](QWidget*) { return answer; });
  auto* choose = section.findChild<QPushButton*>(QStringLiteral("chooseShareFolder"));
  auto* stop = section.findChild<QPushButton*>(QStringLiteral("stopSharing"));
  ASSERT_TRUE(choose && stop);
  EXPECT_EQ(choose->text(), QStringLiteral("Share usage through this folder\u2026"));
  EXPECT_FALSE(stop->isEnabled());

  choose->click();  // cancelled: nothing changes
  EXPECT_FALSE(f.store->settings().shareFolder);

  answer = QString::fromStdString(share.path());
  choose->click();
  ASSERT_TRUE(f.savedSettings());
  EXPECT_EQ(f.savedSettings()->shareFolder, share.path());
  EXPECT_TRUE(stop->isEnabled());
  f.env.scheduler.runAll();  // the refresh the choice started
  EXPECT_EQ(f.store->fromOtherComputers().count, 1u);
  // Both fixtures run on this machine, so the other computer's line carries this host's name from
  // ShareSync::hostName.
  EXPECT_TRUE(shownTexts(section).contains(
      QString::fromStdString(share::ShareSync::hostName() + " \u00b7 1 request \u00b7 just now")))
      << shownTexts(section).join(QLatin1Char('|')).toStdString();

  // Three minutes later, a refresh turns just now into 3 min ago.
  f.env.clock.advance(180);
  f.store->refresh();
  f.env.scheduler.runAll();
  EXPECT_TRUE(shownTexts(section).contains(
      QString::fromStdString(share::ShareSync::hostName() + " \u00b7 1 request \u00b7 3 min ago")));

  // Stopped: the folder is gone from the settings, the imported request stays.
  stop->click();
  EXPECT_FALSE(f.savedSettings()->shareFolder);
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(f.store->fromOtherComputers().count, 1u);
}

TEST(ShareSection, AMissingFolderShowsOneLine) {
  WindowsFixture f;
  Settings settings = f.store->settings();
  // The Sync folder is never created, so the scan finds it missing.
  settings.shareFolder = f.env.home.path() + "/Sync";
  f.store->setSettings(settings);
  f.scan();
  ShareSection section(*f.store);
  auto* problem = section.findChild<QLabel*>(QStringLiteral("shareProblem"));
  ASSERT_TRUE(problem);
  EXPECT_FALSE(problem->isHidden());
  EXPECT_EQ(problem->text().toStdString(),
            "The share folder is missing: " + f.env.home.path() + "/Sync");
}

}  // namespace
}  // namespace zarnivel::ui
