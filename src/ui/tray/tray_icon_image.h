#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace zarnivel::ui {

// How used the limit behind the icon is; colours its pie (orange, red).
enum class IconLevel { Normal, Warning, Critical };

// Warning from 0.7, Critical from 0.9 of `fraction`; Normal when absent.
IconLevel iconLevel(std::optional<double> fraction);

// The tray icon, drawn at run time as a small round gauge `size` pixels square
// (ARGB32, premultiplied): a ring with a pie filled clockwise from twelve
// o'clock to `fraction` (capped at 1), or, when `fraction` is absent (the
// title shows money), a quarter-filled circle. The pie is light, orange at
// Warning and red at Critical `level` (which the title's money figure may
// have too: "today" is coloured by the more used calibrated period). Light
// strokes inside opaque dark ones, so that the icon keeps 3:1 against light
// and dark panels alike. Any thread.
QImage trayIconImage(std::optional<double> fraction, int size, const QString& text,
                     IconLevel level);
// The icon with the level its fraction gives.
QImage trayIconImage(std::optional<double> fraction, int size);

// The same icon with `text` (the title's short form, at most four characters
// of "0-9 $ % k . > +"; other characters are left out) drawn under a smaller
// gauge, for trays that show no label. The text is a pixel font 5 pixels high
// (scaled by whole steps from 32 px up), light with a dark outline so that it
// reads on light and dark panels; the gauge fills the square above it. An
// empty text gives the gauge alone. The level is the fraction's.
QImage trayIconImage(std::optional<double> fraction, int size, const QString& text);

// True when the desktop's tray shows icons but no labels and wants the figure
// inside the icon: XDG_CURRENT_DESKTOP names KDE.
bool trayIconShowsText();

// A short description of the icon for screen readers ("Gauge at 40%").
QString trayIconDescription(std::optional<double> fraction);

}  // namespace zarnivel::ui
