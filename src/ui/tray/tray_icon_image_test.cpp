#include "ui/tray/tray_icon_image.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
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
        ASSERT_EQ(icon.pixel((size - gauge) / 2 + x, y), expectedGauge.pixel(x, y))
            << x << ',' << y;

    // The band: light opaque text, each lit pixel ringed by a dark outline,
    // nothing else; so the text reads on a light panel and on a dark one.
    for (int y = gauge; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QColor c = icon.pixelColor(x, y);
        const int ax = x - left;
        const int ay = y - top;
        bool nearLit = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            nearLit = nearLit || lit(kDollar36, ax + dx, ay + dy);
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
    for (int y = 9; y < 16; ++y)
      any = any || icon.pixelColor(x, y).lightness() > 220;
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
  for (const auto& [desktop, shows] : {std::pair{"KDE", true}, std::pair{"ubuntu:KDE", true},
                                       std::pair{"GNOME", false}, std::pair{"", false}}) {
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

namespace zarnivel::ui {
namespace {

// The icon over a panel of `panel`, as the tray shows it.
QImage onPanel(const QImage& icon, const QColor& panel) {
  QImage shown(icon.size(), QImage::Format_ARGB32);
  shown.fill(panel);
  QPainter p(&shown);
  p.drawImage(0, 0, icon);
  p.end();
  return shown;
}

double luminance(const QColor& c) {
  auto channel = [](int value) {
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every mode of the icon on light and dark panels: its outline keeps 3:1
// against the panel all the way round (on the middle row and column, the
// outermost pixels that differ from the panel do), so it never fades into
// either.
TEST(TrayIconContrast, ReadsOnLightAndDarkPanelsInEveryMode) {
  const QColor panels[] = {QColor(0xff, 0xff, 0xff), QColor(0xef, 0xf0, 0xf1),
                           QColor(0xd6, 0xd6, 0xd6), QColor(0x80, 0x80, 0x80),
                           QColor(0x31, 0x36, 0x3b), QColor(0x00, 0x00, 0x00)};
  struct Mode {
    const char* name;
    std::optional<double> fraction;
    IconLevel level;
  };
  const Mode modes[] = {
      {"today", std::nullopt, IconLevel::Normal},
      {"today at warning", std::nullopt, IconLevel::Warning},
      {"today at critical", std::nullopt, IconLevel::Critical},
      {"window at 30%", 0.3, IconLevel::Normal},
      {"window at 75%", 0.75, IconLevel::Warning},
      {"week at 95%", 0.95, IconLevel::Critical},
  };
  for (const int size : {16, 22, 24, 32}) {
    for (const Mode& mode : modes) {
      const QImage icon = trayIconImage(mode.fraction, size, QString(), mode.level);
      for (const QColor& panel : panels) {
        SCOPED_TRACE(std::string(mode.name) + " at " + std::to_string(size) + " on " +
                     panel.name().toStdString());
        const QImage shown = onPanel(icon, panel);
        // From each side inward along the middle: the strongest contrast in
        // the first three pixels that are drawn at all.
        const int mid = size / 2;
        const std::vector<std::vector<QPoint>> walks = [&] {
          std::vector<std::vector<QPoint>> w(4);
          for (int i = 0; i < size; ++i) {
            w[0].push_back({i, mid});
            w[1].push_back({size - 1 - i, mid});
            w[2].push_back({mid, i});
            w[3].push_back({mid, size - 1 - i});
          }
          return w;
        }();
        for (const auto& walk : walks) {
          double best = 1;
          int seen = 0;
          for (const QPoint& at : walk) {
            if (icon.pixelColor(at).alpha() == 0) continue;
            best = std::max(best, contrast(shown.pixelColor(at), panel));
            if (++seen == 3) break;
          }
          EXPECT_GE(best, 3.0) << walk.front().x() << "," << walk.front().y();
        }
      }
    }
  }
}

// The pie's colour follows the level in "today" too, not only when the title
// shows a percentage.
TEST(TrayIconContrast, TodayTurnsOrangeAndRedWithTheLevel) {
  auto hasHue = [](const QImage& image, int low, int high) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 255 && c.hsvSaturation() > 150 && c.hue() >= low && c.hue() <= high)
          return true;
      }
    return false;
  };
  const QImage normal = trayIconImage(std::nullopt, 32, QString(), IconLevel::Normal);
  const QImage warning = trayIconImage(std::nullopt, 32, QString(), IconLevel::Warning);
  const QImage critical = trayIconImage(std::nullopt, 32, QString(), IconLevel::Critical);
  EXPECT_FALSE(hasHue(normal, 0, 60));
  EXPECT_TRUE(hasHue(warning, 30, 45));
  EXPECT_TRUE(hasHue(critical, 0, 10));
  EXPECT_EQ(iconLevel(0.69), IconLevel::Normal);
  EXPECT_EQ(iconLevel(0.7), IconLevel::Warning);
  EXPECT_EQ(iconLevel(0.93), IconLevel::Critical);
  EXPECT_EQ(iconLevel(std::nullopt), IconLevel::Normal);
}

}  // namespace
}  // namespace zarnivel::ui
