#include "ui/tray/tray_icon_image.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>
#include <cstdlib>
#include <string>
#include <vector>

namespace zarnivel::ui {
namespace {

// The text "$36" as the pixel font sets it: '#' lit, one free column between
// glyphs.
const std::vector<std::string> kDollar36 = {
    ".##.###.###",  //
    "##....#.#..",  //
    ".#..###.###",  //
    ".##...#.#.#",  //
    "##..###.###",  //
};

bool lit(const std::vector<std::string>& art, int x, int y) {
  return y >= 0 && y < static_cast<int>(art.size()) && x >= 0 &&
         x < static_cast<int>(art[y].size()) && art[y][x] == '#';
}

// Saves the icon for looking at by hand when ZARNIVEL_SAVE_ICONS names a folder.
void save(const QImage& image, const QString& name) {
  if (const char* folder = std::getenv("ZARNIVEL_SAVE_ICONS")) {
    image.save(QString::fromUtf8(folder) + QLatin1Char('/') + name);
    for (const QColor& panel : {QColor(0xef, 0xf0, 0xf1), QColor(0x31, 0x36, 0x3b)}) {
      QImage onPanel(image.size() * 8, QImage::Format_ARGB32);
      onPanel.fill(panel);
      QPainter p(&onPanel);
      p.drawImage(onPanel.rect(), image);
      p.end();
      onPanel.save(QString::fromUtf8(folder) + QLatin1Char('/') +
                   (panel.lightness() > 128 ? QStringLiteral("light-") : QStringLiteral("dark-")) +
                   name);
    }
  }
}

TEST(TrayIconText, SetsTheShortFigureUnderASmallerGauge) {
  for (int size : {16, 22}) {
    SCOPED_TRACE(size);
    const QImage icon = trayIconImage(0.77, size, QStringLiteral("$36"));
    save(icon, QStringLiteral("icon-%1.png").arg(size));
    ASSERT_EQ(icon.size(), QSize(size, size));
    const int band = 7;  // five rows of text and the outline above and below
    const int gauge = size - band;
    const int left = (size - 11) / 2;
    const int top = size - band + 1;

    // The gauge above is the ordinary icon at the smaller size.
    const QImage expectedGauge = trayIconImage(0.77, gauge);
    for (int y = 0; y < gauge; ++y)
      for (int x = 0; x < gauge; ++x)
        ASSERT_EQ(icon.pixel((size - gauge) / 2 + x, y), expectedGauge.pixel(x, y)) << x << ',' << y;

    // The band: light opaque text, each lit pixel ringed by a dark outline,
    // nothing else; so the text reads on a light panel and on a dark one.
    for (int y = gauge; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QColor c = icon.pixelColor(x, y);
        const int ax = x - left;
        const int ay = y - top;
        bool nearLit = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) nearLit = nearLit || lit(kDollar36, ax + dx, ay + dy);
        if (lit(kDollar36, ax, ay)) {
          EXPECT_EQ(c.alpha(), 255) << x << ',' << y;
          EXPECT_GT(c.lightness(), 220) << x << ',' << y;
        } else if (nearLit) {
          EXPECT_GE(c.alpha(), 190) << x << ',' << y;
          EXPECT_LT(c.lightness(), 30) << x << ',' << y;
        } else {
          EXPECT_EQ(c.alpha(), 0) << x << ',' << y;
        }
      }
    }
  }
}

TEST(TrayIconText, FourCharactersFitAndUnknownOnesAreLeftOut) {
  // "150%" is 15 pixels wide: every lit pixel stays inside 16.
  const QImage icon = trayIconImage(1.5, 16, QStringLiteral("150%"));
  int litColumns = 0;
  for (int x = 0; x < 16; ++x) {
    bool any = false;
    for (int y = 9; y < 16; ++y) any = any || icon.pixelColor(x, y).lightness() > 220;
    litColumns += any ? 1 : 0;
  }
  EXPECT_EQ(litColumns, 12);  // four glyphs of three columns each, gaps dark

  EXPECT_EQ(trayIconImage(0.4, 22, QString()), trayIconImage(0.4, 22));
  EXPECT_EQ(trayIconImage(0.4, 22, QStringLiteral("??")), trayIconImage(0.4, 22));
  EXPECT_EQ(trayIconImage(0.4, 22, QStringLiteral("a$36")),
            trayIconImage(0.4, 22, QStringLiteral("$36")));
}

TEST(TrayIconText, OnlyKdeAsksForIt) {
  const char* saved = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string before = saved ? saved : "";
  for (const auto& [desktop, shows] :
       {std::pair{"KDE", true}, std::pair{"ubuntu:KDE", true}, std::pair{"GNOME", false},
        std::pair{"", false}}) {
    ::setenv("XDG_CURRENT_DESKTOP", desktop, 1);
    EXPECT_EQ(trayIconShowsText(), shows) << desktop;
  }
  if (saved) {
    ::setenv("XDG_CURRENT_DESKTOP", before.c_str(), 1);
  } else {
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
}

}  // namespace
}  // namespace zarnivel::ui
