#pragma once

#include <QImage>
#include <optional>

namespace zarnivel::ui {

// The tray icon, drawn at run time as a small round gauge `size` pixels square
// (ARGB32, premultiplied): a ring with a pie filled clockwise from twelve
// o'clock to `fraction` (capped at 1; orange from 0.7, red from 0.9), or, when
// `fraction` is absent (the title shows money), the quarter-filled circle of
// the title's "◔". Light strokes with a dark rim, readable on dark and light
// panels. Any thread.
QImage trayIconImage(std::optional<double> fraction, int size);

// A short description of the icon for screen readers ("Gauge at 40%").
QString trayIconDescription(std::optional<double> fraction);

}  // namespace zarnivel::ui
