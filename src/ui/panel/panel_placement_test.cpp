#include "ui/panel/panel_placement.h"

#include <gtest/gtest.h>

namespace zarnivel::ui {
namespace {

constexpr int kGap = 4;
const QSize kPanel(360, 500);

// Tray items as XEmbed trays and StatusNotifierItem hosts report them, and
// the work areas their panels' struts leave.
TEST(PanelPlacement, NeverOverAPanelAndAgainstTheItem) {
  struct Case {
    const char* name;
    QRect item;
    QRect area;
    QPoint expected;
  };
  const Case cases[] = {
      // xfce4-panel 31 px high at the top; its tray icon inside it.
      {"xfce top panel", {1240, 7, 16, 16}, {0, 31, 1280, 689}, {920, 35}},
      // The same panel without a strut reported: below the icon itself.
      {"top, no strut", {1000, 7, 16, 16}, {0, 0, 1280, 720}, {827, 27}},
      // A click point in GNOME's top bar.
      {"GNOME top bar click", {640, 12, 1, 1}, {0, 32, 1280, 688}, {460, 36}},
      // A bottom panel: above its strut, centred on the icon.
      {"xfce bottom panel", {600, 697, 16, 16}, {0, 0, 1280, 689}, {427, 185}},
      // An item at the right edge: held inside the screen.
      {"right edge", {1270, 5, 10, 20}, {0, 31, 1280, 689}, {920, 35}},
      // A panel on the left edge, item in the upper half: below the item.
      {"left panel", {8, 100, 16, 16}, {40, 0, 1240, 720}, {40, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = panelPlacement(kPanel, c.item, c.area, kGap);
    EXPECT_EQ(placed.topLeft(), c.expected);
    EXPECT_EQ(placed.size(), kPanel);
    EXPECT_TRUE(c.area.contains(placed));
  }
}

TEST(PanelPlacement, APanelTallerThanTheAreaStartsAtItsTop) {
  const QRect area(0, 31, 1280, 400);
  const QRect placed = panelPlacement(QSize(360, 600), QRect(1240, 7, 16, 16), area, kGap);
  EXPECT_EQ(placed.topLeft(), QPoint(920, 31));
}

// Without a word from the host, the panel goes where trays sit: at the right
// end of a top bar or of a bottom panel.
TEST(PanelPlacement, AnUnknownItemIsLookedForAtTheEndOfTheBar) {
  const QRect screen(0, 0, 1280, 720);
  EXPECT_EQ(trayCornerGuess(screen, QRect(0, 32, 1280, 688)), QPoint(1279, 31));
  EXPECT_EQ(trayCornerGuess(screen, QRect(0, 0, 1280, 676)), QPoint(1279, 676));
  EXPECT_EQ(trayCornerGuess(screen, QRect(48, 0, 1232, 720)), QPoint(47, 0));
  EXPECT_EQ(trayCornerGuess(screen, screen), QPoint(1279, 0));
  // The panel then drops below the top bar at the right edge.
  const QRect placed = panelPlacement(
      QSize(360, 400), QRect(trayCornerGuess(screen, QRect(0, 32, 1280, 688)), QSize(1, 1)),
      QRect(0, 32, 1280, 688), 4);
  EXPECT_EQ(placed.topLeft(), QPoint(920, 36));
}

}  // namespace
}  // namespace zarnivel::ui
