/*
 * Derives lesser text colours by blending the window text toward the window colour. Each candidate
 * is checked with the WCAG contrast ratio, computed from relative luminance. readable() raises the
 * text's share in 0.02 steps until every listed background reaches kMinimumContrast, and falls
 * back to the full target colour. setTextColour writes a colour into the Active and Inactive
 * groups of a widget's palette, and makeSecondary tags a label and applies the secondary colour of
 * its parent's palette.
 */
#include "ui/widgets/text_colours.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace zarnivel::ui {
namespace {

// `share` of `a` and the rest of `b`, opaque.
QColor blend(const QColor& a, const QColor& b, double share) {
  // Rounds to nearest; the QColor built from three channels is opaque whatever the inputs' alpha.
  auto mix = [share](double x, double y) {
    return static_cast<int>(std::lround(x * share + y * (1 - share)));
  };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

double luminance(const QColor& c) {
  auto channel = [](int value) {
    const double v = value / 255.0;
    // sRGB linearisation: grey 0x77 (119) gives 119/255 = 0.467, then ((0.467 + 0.055) /
    // 1.055)^2.4 ≈ 0.184, which is 1.05 / 0.234 ≈ 4.48 against white.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// `from` blended toward `to` from `share` on, in small steps, until it keeps
// the minimum contrast against every background; `to` itself at the end.
QColor readable(const QColor& to, const QColor& from, double share,
                std::initializer_list<QColor> backgrounds) {
  // `share` is the portion of `to`, the full text colour; from secondary's 0.62 there are at most
  // about 19 steps before the fallback below.
  for (; share < 1; share += 0.02) {
    const QColor c = blend(to, from, share);
    bool enough = true;
    for (const QColor& background : backgrounds)
      enough = enough && contrastRatio(c, background) >= kMinimumContrast;
    if (enough) return c;
  }
  // The full `to` colour, opaque, for when no lighter step reaches the minimum on every
  // background.
  return blend(to, from, 1);
}

QColor lesserText(const QPalette& palette, double share) {
  const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
  const QColor window = palette.color(QPalette::Active, QPalette::Window);
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  // Both the window and the base colour are checked, since the same colour may be drawn on either.
  return readable(text, window, share, {window, base});
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  // The 0.05 terms bound the ratio; black on white gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor secondaryText(const QPalette& palette) {
  return lesserText(palette, 0.62);
}

QColor tertiaryText(const QPalette& palette) {
  // The lower starting share sits nearer the window colour, so tertiary is dimmer than secondary
  // unless contrast forces both up.
  return lesserText(palette, 0.42);
}

QColor linkText(const QPalette& palette) {
  const QColor link = palette.color(QPalette::Active, QPalette::Link);
  const QColor window = palette.color(QPalette::Active, QPalette::Window);
  if (contrastRatio(link, window) >= kMinimumContrast) return link;
  // The link blended with the text colour: still a link's hue, readable.
  return readable(palette.color(QPalette::Active, QPalette::WindowText), link, 0, {window});
}

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette p = widget->palette();
  // Active and Inactive are both set, so the colour holds when the window loses focus; the
  // Disabled group keeps its inherited colours.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::WindowText, colour);
    p.setColor(group, QPalette::Text, colour);
    p.setColor(group, QPalette::ButtonText, colour);
  }
  widget->setPalette(p);
}

void makeSecondary(QWidget* widget) {
  widget->setProperty(kTextRoleProperty, QByteArray("secondary"));
  // The parent's palette is used rather than the widget's own, which may already carry a text
  // colour set earlier; a widget without a parent uses the application palette for its class.
  const QPalette around =
      widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
  setTextColour(widget, secondaryText(around));
}

}  // namespace zarnivel::ui
