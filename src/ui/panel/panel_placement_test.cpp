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

}  // namespace
}  // namespace zarnivel::ui
