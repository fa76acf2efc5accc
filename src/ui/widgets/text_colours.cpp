#include "ui/widgets/text_colours.h"

#include <QWidget>

namespace zarnivel::ui {
namespace {

QColor faded(const QPalette& palette, double alpha) {
  QColor c = palette.color(QPalette::Active, QPalette::WindowText);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

}  // namespace

QColor secondaryText(const QPalette& palette) {
  return faded(palette, 0.62);
}

QColor tertiaryText(const QPalette& palette) {
  return faded(palette, 0.42);
}

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette p = widget->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::WindowText, colour);
    p.setColor(group, QPalette::Text, colour);
    p.setColor(group, QPalette::ButtonText, colour);
  }
  widget->setPalette(p);
}

void makeSecondary(QWidget* widget) { setTextColour(widget, secondaryText(widget->palette())); }

}  // namespace zarnivel::ui
