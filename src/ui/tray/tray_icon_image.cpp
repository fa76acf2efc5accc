#include "ui/tray/tray_icon_image.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace zarnivel::ui {

namespace {

// A pixel font five rows high: each glyph is its rows, "#" for a lit pixel.
struct Glyph {
  char c;
  const char* rows[5];
};

constexpr Glyph kGlyphs[] = {
    {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
    {'2', {"###", "..#", "###", "#..", "###"}}, {'3', {"###", "..#", "###", "..#", "###"}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'5', {"###", "#..", "###", "..#", "###"}},
    {'6', {"###", "#..", "###", "#.#", "###"}}, {'7', {"###", "..#", "..#", ".#.", ".#."}},
    {'8', {"###", "#.#", "###", "#.#", "###"}}, {'9', {"###", "#.#", "###", "..#", "###"}},
    {'$', {".##", "##.", ".#.", ".##", "##."}}, {'%', {"#.#", "..#", ".#.", "#..", "#.#"}},
    {'k', {"#..", "#.#", "##.", "#.#", "#.#"}}, {'.', {".", ".", ".", ".", "#"}},
    {'>', {"#..", ".#.", "..#", ".#.", "#.."}}, {'+', {"...", ".#.", "###", ".#.", "..."}},
};
constexpr int kGlyphRows = 5;

const Glyph* glyphOf(QChar c) {
  for (const Glyph& g : kGlyphs)
    if (QChar(QLatin1Char(g.c)) == c) return &g;
  return nullptr;
}

// The lit pixels of `text` set in the pixel font with one column between
// glyphs, as rows of booleans.
std::vector<std::vector<bool>> textBitmap(const QString& text) {
  std::vector<std::vector<bool>> rows(kGlyphRows);
  bool first = true;
  for (QChar c : text) {
    const Glyph* g = glyphOf(c);
    if (!g) continue;
    if (!first)
      for (auto& row : rows)
        row.push_back(false);
    first = false;
    for (int r = 0; r < kGlyphRows; ++r)
      for (const char* p = g->rows[r]; *p; ++p)
        rows[r].push_back(*p == '#');
  }
  return rows;
}

}  // namespace

IconLevel iconLevel(std::optional<double> fraction) {
  if (!fraction || !std::isfinite(*fraction)) return IconLevel::Normal;
  if (*fraction >= 0.9) return IconLevel::Critical;
  if (*fraction >= 0.7) return IconLevel::Warning;
  return IconLevel::Normal;
}

QImage trayIconImage(std::optional<double> fraction, int size) {
  return trayIconImage(fraction, size, QString(), iconLevel(fraction));
}

QImage trayIconImage(std::optional<double> fraction, int size, const QString& text) {
  return trayIconImage(fraction, size, text, iconLevel(fraction));
}

namespace {

// The gauge alone, `size` px square.
QImage gaugeImage(std::optional<double> fraction, int size, IconLevel level) {
  size = std::max(size, 8);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // A light ring inside an opaque dark one, and the pie likewise ringed in
  // dark: the dark reads on light panels, the light on dark ones (each at
  // least 3:1 against any panel on its side).
  const double rim = std::max(1.0, size / 16.0);
  const double ring = std::max(1.5, size / 10.0);
  const QRectF outer = QRectF(0, 0, size, size).adjusted(rim, rim, -rim, -rim);
  const QColor dark(0x1a, 0x1a, 0x1a);
  const QColor light(0xf2, 0xf2, 0xf2);

  double filled = 0.25;
  if (fraction) filled = std::clamp(std::isfinite(*fraction) ? *fraction : 0.0, 0.0, 1.0);
  QColor fill = light;
  if (level == IconLevel::Critical) {
    fill = QColor(0xff, 0x45, 0x3a);
  } else if (level == IconLevel::Warning) {
    fill = QColor(0xff, 0x9f, 0x0a);
  }

  const QRectF ringPath = outer.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(dark, ring + 2 * rim));
  p.drawEllipse(ringPath);
  p.setPen(QPen(light, ring));
  p.drawEllipse(ringPath);

  if (filled > 0) {
    const QRectF pie = outer.adjusted(ring * 1.5, ring * 1.5, -ring * 1.5, -ring * 1.5);
    // Qt angles are in 1/16 degree, counter-clockwise from three o'clock.
    const int span = -static_cast<int>(std::lround(filled * 360 * 16));
    p.setPen(QPen(dark, rim, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    if (filled >= 1.0) {
      p.drawEllipse(pie);
    } else {
      p.drawPie(pie, 90 * 16, span);
    }
  }
  p.end();
  return image;
}

}  // namespace

QImage trayIconImage(std::optional<double> fraction, int size, const QString& text,
                     IconLevel level) {
  size = std::max(size, 8);
  const std::vector<std::vector<bool>> bitmap = textBitmap(text);
  const int width = static_cast<int>(bitmap[0].size());
  if (width == 0) return gaugeImage(fraction, size, level);

  const int scale = std::max(1, size / 16);
  const int band = kGlyphRows * scale + 2;  // the text and its outline
  const int gauge = size - band;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.drawImage((size - gauge) / 2, 0, gaugeImage(fraction, gauge, level));

  // The outline first: every pixel next to a lit one (diagonals included),
  // then the lit pixels over it. A text wider than the icon loses its outer
  // outline columns, never a lit pixel of the first four glyphs.
  const int left = std::max(0, (size - width * scale) / 2);
  const int top = size - band + 1;
  const QColor outline(0, 0, 0, 200);
  const QColor light(0xf2, 0xf2, 0xf2);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  for (int r = 0; r < kGlyphRows; ++r) {
    for (int x = 0; x < width; ++x) {
      if (!bitmap[r][x]) continue;
      p.fillRect(left + (x * scale) - 1, top + (r * scale) - 1, scale + 2, scale + 2, outline);
    }
  }
  for (int r = 0; r < kGlyphRows; ++r) {
    for (int x = 0; x < width; ++x) {
      if (bitmap[r][x]) p.fillRect(left + x * scale, top + r * scale, scale, scale, light);
    }
  }
  p.end();
  return image;
}

bool trayIconShowsText() {
  // A colon-separated list of names, such as "KDE" or "ubuntu:KDE".
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop && std::string_view(desktop).find("KDE") != std::string_view::npos;
}

QString trayIconDescription(std::optional<double> fraction) {
  if (!fraction || !std::isfinite(*fraction)) return QStringLiteral("Zarnivel");
  const double percent = std::trunc(*fraction * 100.0);
  return QStringLiteral("Zarnivel gauge at %1%").arg(percent, 0, 'f', 0);
}

}  // namespace zarnivel::ui
