#pragma once

#include <QIcon>
#include <QString>
#include <optional>

#include "ui/tray/tray_icon_image.h"

namespace zarnivel::ui {

// trayIconImage(fraction, size, text, level) at the sizes trays and title
// bars ask for (16 to 64 pixels), as one icon.
QIcon gaugeIcon(std::optional<double> fraction, const QString& text, IconLevel level);

}  // namespace zarnivel::ui
