#pragma once

#include <QIcon>
#include <QString>
#include <optional>

namespace zarnivel::ui {

// trayIconImage(fraction, size, text) at the sizes trays and title bars ask
// for (16 to 64 pixels), as one icon.
QIcon gaugeIcon(std::optional<double> fraction, const QString& text);

}  // namespace zarnivel::ui
