/*
 * Derives dimmed text by blending each RGB channel of the palette's window text 58% with the
 * window colour, and puts it into a widget's palette.
 */
#include "ui/secondary_text.h"

#include <QPalette>
#include <QWidget>

namespace zarnivel::ui {

QColor secondaryTextColor(const QPalette& palette) {
  const QColor text = palette.color(QPalette::WindowText);
  const QColor back = palette.color(QPalette::Window);
  constexpr double kText = 0.58;  // share of the text colour
  // Rounds half up: black text on white gives 0×0.58 + 255×0.42 + 0.5 = 107.6, so 107 per channel.
  auto mix = [](int a, int b) { return static_cast<int>(a * kText + b * (1 - kText) + 0.5); };
  return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()),
                mix(text.blue(), back.blue()));
}

void makeSecondary(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
  palette.setColor(QPalette::Text, secondaryTextColor(palette));
  widget->setPalette(palette);
}

}  // namespace zarnivel::ui
