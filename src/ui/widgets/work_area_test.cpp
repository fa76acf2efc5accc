#include "ui/widgets/work_area.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace zarnivel::ui {
namespace {

// Work areas as the desktops report them (_NET_WORKAREA) and frames as their
// window managers draw them.
const QRect kGnome720(0, 32, 1280, 688);  // GNOME Shell's top bar
const QRect kGnome768(0, 32, 1366, 736);
const QRect kXfce720(0, 31, 1280, 689);   // xfce4-panel at the top
const QMargins kGnomeFrame(0, 37, 0, 0);  // Mutter's title bar
const QMargins kXfwmFrame(4, 28, 4, 4);

TEST(WorkArea, AWindowAndItsFrameFitTheWorkArea) {
  struct Case {
    const char* name;
    QSize wanted;
    QSize minimum;
    QRect area;
    QMargins frame;
    QSize expected;
  };
  const Case cases[] = {
      // Settings' form is taller than any of these screens.
      {"settings, GNOME 1280x720", {480, 980}, {420, 240}, kGnome720, kGnomeFrame, {480, 651}},
      {"settings, GNOME 1366x768", {480, 980}, {420, 240}, kGnome768, kGnomeFrame, {480, 699}},
      {"settings, xfce 1280x720", {480, 980}, {420, 240}, kXfce720, kXfwmFrame, {480, 657}},
      {"clients, GNOME 1280x720", {720, 760}, {640, 560}, kGnome720, kGnomeFrame, {720, 651}},
      {"fits as it is", {480, 500}, {420, 240}, kGnome720, kGnomeFrame, {480, 500}},
      {"wider than the screen", {1400, 500}, {420, 240}, kGnome720, kGnomeFrame, {1280, 500}},
      {"the minimum wins", {700, 700}, {640, 680}, kGnome720, kGnomeFrame, {700, 680}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QSize size = clientSizeWithin(c.wanted, c.minimum, c.area, c.frame);
    EXPECT_EQ(size, c.expected);
    if (size.height() > c.minimum.height()) {
      // The frame's bottom edge is the work area's.
      EXPECT_LE(c.area.top() + c.frame.top() + size.height() + c.frame.bottom(),
                c.area.bottom() + 1);
    }
  }
}

TEST(WorkArea, AWindowIsMovedBackInsideWithItsFrame) {
  struct Case {
    const char* name;
    QPoint at;  // the client area's top left
    QSize size;
    QPoint expected;
  };
  const Case cases[] = {
      {"under the top bar", {100, 0}, {480, 651}, {100, 69}},
      {"past the bottom", {100, 300}, {480, 500}, {100, 220}},
      {"past the right edge", {1000, 200}, {480, 300}, {800, 200}},
      {"inside already", {10, 100}, {480, 300}, {10, 100}},
      {"taller than the area: top wins", {10, 300}, {480, 900}, {10, 69}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clientPositionWithin(c.at, c.size, kGnome720, kGnomeFrame), c.expected);
  }
}

// A window asked for more than its screen holds is given what fits, with
// the frame assumed before the window manager has said, and stays resizable.
TEST(WorkArea, AWindowTallerThanItsScreenIsMadeToFitAndStaysResizable) {
  QWidget window;
  window.setMinimumSize(200, 100);
  const QRect area = window.screen()->availableGeometry();
  fitToWorkArea(&window, QSize(300, area.height() * 2));
  EXPECT_EQ(window.size(),
            QSize(300, area.height() - kAssumedFrame.top() - kAssumedFrame.bottom()));
  EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  fitToWorkArea(&window, QSize(300, 250));
  EXPECT_EQ(window.size(), QSize(300, 250));
}

}  // namespace
}  // namespace zarnivel::ui
