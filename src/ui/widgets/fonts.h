#pragma once

#include <QFont>

namespace zarnivel::ui {

// The text styles of the interface, as sizes relative to the application's
// default font (the desktop's body text).
enum class TextStyle {
  Title2,       // window headings
  Headline,     // the panel's name, gauge figures, the month title (bold)
  Subheadline,  // the panel's "Today" figure
  Body,         // plain text
  Callout,      // list rows and help texts
  Caption,      // section titles, gauge titles, the calibration link
  Caption2,     // gauge lines and the footnote
};

// The font for `style`, derived from `base` (by default the application font).
QFont font(TextStyle style, const QFont& base = QFont());

// `f` with digits of equal width, for amounts that change in place.
QFont withTabularDigits(QFont f);

}  // namespace zarnivel::ui
