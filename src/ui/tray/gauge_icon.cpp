/*
 * Renders the gauge image at six sizes, 16 to 64 pixels, into one QIcon so each tray or title bar
 * can take the closest size.
 */
#include "ui/tray/gauge_icon.h"

#include <QPixmap>

#include "ui/tray/tray_icon_image.h"

namespace zarnivel::ui {

QIcon gaugeIcon(std::optional<double> fraction, const QString& text, IconLevel level) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64})
    icon.addPixmap(QPixmap::fromImage(trayIconImage(fraction, size, text, level)));
  return icon;
}

}  // namespace zarnivel::ui
