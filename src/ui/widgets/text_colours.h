#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace zarnivel::ui {

// Text colours of lesser weight, derived from a palette's window text so that
// they follow light and dark themes.
QColor secondaryText(const QPalette& palette);  // titles, captions, explanatory lines
QColor tertiaryText(const QPalette& palette);   // footnotes

// Gives `widget` the text colour `colour` (window text and button text roles),
// keeping the rest of its inherited palette.
void setTextColour(QWidget* widget, const QColor& colour);
// Gives `widget` (a label) the secondary text colour of its palette.
void makeSecondary(QWidget* widget);

}  // namespace zarnivel::ui
