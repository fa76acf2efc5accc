#include "ui/tray/tray_icon_image.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace zarnivel::ui {

QImage trayIconImage(std::optional<double> fraction, int size) {
  size = std::max(size, 8);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  const double rim = std::max(1.0, size / 16.0);
  const double ring = std::max(1.5, size / 10.0);
  const QRectF outer = QRectF(0, 0, size, size).adjusted(rim, rim, -rim, -rim);

  double filled = 0.25;
  QColor fill(0xf2, 0xf2, 0xf2);
  if (fraction) {
    const double f = std::isfinite(*fraction) ? *fraction : 0.0;
    filled = std::clamp(f, 0.0, 1.0);
    if (f >= 0.9) {
      fill = QColor(0xff, 0x45, 0x3a);
    } else if (f >= 0.7) {
      fill = QColor(0xff, 0x9f, 0x0a);
    }
  }

  // Dark rim first, so the light ring stays visible on a light panel.
  p.setPen(QPen(QColor(0, 0, 0, 150), ring + 2 * rim));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(outer.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
  p.setPen(QPen(QColor(0xf2, 0xf2, 0xf2), ring));
  p.drawEllipse(outer.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));

  if (filled > 0) {
    const QRectF pie = outer.adjusted(ring * 1.5, ring * 1.5, -ring * 1.5, -ring * 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Qt angles are in 1/16 degree, counter-clockwise from three o'clock.
    const int span = -static_cast<int>(std::lround(filled * 360 * 16));
    if (filled >= 1.0) {
      p.drawEllipse(pie);
    } else {
      p.drawPie(pie, 90 * 16, span);
    }
  }
  p.end();
  return image;
}

QString trayIconDescription(std::optional<double> fraction) {
  if (!fraction || !std::isfinite(*fraction)) return QStringLiteral("Zarnivel");
  const double percent = std::trunc(*fraction * 100.0);
  return QStringLiteral("Zarnivel gauge at %1%").arg(percent, 0, 'f', 0);
}

}  // namespace zarnivel::ui
