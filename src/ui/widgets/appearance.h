#pragma once

#include <QColor>
#include <QPalette>
#include <QProxyStyle>

namespace zarnivel::ui {

// The desktop's colour scheme as the settings portal and GNOME's
// color-scheme key say it (0 no preference, 1 prefer dark, 2 prefer light).
enum class ColourScheme { NoPreference, Dark, Light };

// The application's own palettes, light and dark, chosen so that every text
// role keeps kMinimumContrast (4.5:1) against the colour it is drawn on
// (window, base, button, highlight, tool tip) and the selection keeps
// kMinimumEdgeContrast against the button and base colours it sits among.
QPalette lightPalette();
QPalette darkPalette();

// WCAG's minimum for the edges of controls and for a selected state.
inline constexpr double kMinimumEdgeContrast = 3.0;

// The colour of a control's edge (fields, check boxes, buttons, spin and
// combo boxes) in `palette`: the window text blended toward the base until it
// keeps kMinimumEdgeContrast against the window, base and button colours.
QColor controlEdge(const QPalette& palette);

// True when `palette` is a dark one (its window darker than its text).
bool isDark(const QPalette& palette);

// The green of a confirmation ("Saved") readable on `palette`'s window and
// base colours.
QColor successText(const QPalette& palette);

// The application's style: the platform's (Fusion here) with control edges
// (and progress bars' tracks) drawn in controlEdge(), the focused field's
// edge in the highlight, and a
// checked tool button (a segment) filled with the highlight and lettered in
// the highlighted text colour, so that the chosen one can be told from the
// others in both palettes.
class ReadableStyle : public QProxyStyle {
 public:
  explicit ReadableStyle(QStyle* base = nullptr);

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
};

// Gives `widget` (a label) the success colour of the palette around it, and
// keeps it so through changes of the colour scheme.
void makeSuccess(QWidget* widget);

// Gives the application the palette for `scheme` (for NoPreference, the
// light or dark one as the palette the platform gave at start is light or
// dark), installs ReadableStyle once, and brings the colours that widgets
// were given explicitly (secondary texts, see text_colours.h) up to date.
// Main thread only.
void applyColourScheme(ColourScheme scheme);

// Gives every widget marked by makeSecondary() or makeSuccess() its colour
// again from the palette around it. Main thread only.
void refreshTextColours();

}  // namespace zarnivel::ui
