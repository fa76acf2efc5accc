#pragma once

#include <QColor>

class QPalette;
class QWidget;

namespace zarnivel::ui {

// The dimmed colour of secondary text (explanations, counts, section titles):
// the palette's text colour blended toward its window colour, so it follows a
// light or a dark palette.
QColor secondaryTextColor(const QPalette& palette);

// Gives `widget` (a label) the secondary text colour. Main thread only.
void makeSecondary(QWidget* widget);

}  // namespace zarnivel::ui
