#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace zarnivel::ui {

// Text colours of lesser weight, derived from a palette's window text and
// window colours so that they follow light and dark themes. Each is opaque
// and keeps a contrast of at least kMinimumContrast (WCAG AA for body text)
// against both the window and the base colour of `palette`: where the
// nominal shade would fall below it, the colour moves toward the full text
// colour until it does not.
QColor secondaryText(const QPalette& palette);  // titles, captions, explanatory lines
QColor tertiaryText(const QPalette& palette);   // footnotes
// The palette's link colour, moved toward the window text where it would
// fall below kMinimumContrast against the window colour.
QColor linkText(const QPalette& palette);

inline constexpr double kMinimumContrast = 4.5;

// The contrast ratio of two colours as WCAG 2 defines it, from 1 (equal
// luminance) to 21 (black on white), in either order; alpha is ignored.
double contrastRatio(const QColor& a, const QColor& b);

// Gives `widget` the text colour `colour` (window text and button text roles),
// keeping the rest of its inherited palette.
void setTextColour(QWidget* widget, const QColor& colour);
// Gives `widget` (a label) the secondary text colour of the palette around it
// (its parent's), and marks it (kTextRoleProperty) so that a change of the
// colour scheme gives it the new one (see refreshTextColours()).
void makeSecondary(QWidget* widget);

// The dynamic property naming the colour a widget's text was given.
inline constexpr const char* kTextRoleProperty = "zarnivel.textRole";

}  // namespace zarnivel::ui
