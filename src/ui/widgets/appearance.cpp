/*
 * Builds the application's light and dark palettes from a small colour table, derives edge and
 * success colours from a palette by contrast checks, and draws controls through a proxy style that
 * adds those edges. applyColourScheme is the entry point: it records the platform palette once,
 * installs ReadableStyle, sets the palette, and then has refreshTextColours recolour widgets
 * tagged through kTextRoleProperty. Tagged widgets are recoloured from the palette around them
 * each time, so their explicit colours follow a change of scheme.
 */
#include "ui/widgets/appearance.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <initializer_list>
#include <optional>

#include "ui/widgets/text_colours.h"

namespace zarnivel::ui {
namespace {

// The few colours a scheme picks; paletteOf derives the palette's roles from them.
struct Colours {
  QColor window, text, base, alternateBase, button, highlight, highlightedText, link, placeholder,
      disabledText, toolTipBase;
};

QPalette paletteOf(const Colours& c) {
  QPalette p;
  // All three groups get the same colours, except that the Disabled group uses disabledText for
  // its text roles and for the highlight, so a disabled selection shows grey.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    const QColor text = disabled ? c.disabledText : c.text;
    p.setColor(group, QPalette::Window, c.window);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, c.base);
    p.setColor(group, QPalette::AlternateBase, c.alternateBase);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::Button, c.button);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::BrightText, c.highlightedText);
    p.setColor(group, QPalette::Highlight, disabled ? c.disabledText : c.highlight);
    p.setColor(group, QPalette::HighlightedText, c.highlightedText);
    p.setColor(group, QPalette::Link, c.link);
    p.setColor(group, QPalette::LinkVisited, c.link);
    p.setColor(group, QPalette::PlaceholderText, c.placeholder);
    p.setColor(group, QPalette::ToolTipBase, c.toolTipBase);
    p.setColor(group, QPalette::ToolTipText, c.text);
    // The shades Fusion draws bevels and frames with.
    p.setColor(group, QPalette::Light, c.button.lighter(125));
    p.setColor(group, QPalette::Midlight, c.button.lighter(110));
    p.setColor(group, QPalette::Mid, c.button.darker(130));
    p.setColor(group, QPalette::Dark, c.button.darker(160));
    p.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
  }
  return p;
}

// Mixes two colours per channel, shareOfA of `a` and the rest of `b`, rounding half up: channels
// 255 and 0 at 0.45 give 114.75 + 0.5, truncated to 115. The result is opaque.
QColor blend(const QColor& a, const QColor& b, double shareOfA) {
  auto mix = [shareOfA](int x, int y) {
    return static_cast<int>(x * shareOfA + y * (1 - shareOfA) + 0.5);
  };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

// Draws a one-pixel rounded outline inside `rect`. The half-pixel inset puts the antialiased pen
// on pixel centres so the line stays within the rect, and save/restore keep the caller's pen,
// brush and hints.
void strokeEdge(QPainter* painter, const QRect& rect, const QColor& colour, qreal radius) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(colour, 1));
  painter->setBrush(Qt::NoBrush);
  painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter->restore();
}

// A disabled field keeps its ordinary edge even while it holds focus.
bool focused(const QStyleOption* option) {
  return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_Enabled);
}

// The palette the platform gave before any scheme was applied.
std::optional<QPalette>& platformPalette() {
  // Function-local static, filled on the first applyColourScheme call and never replaced, so later
  // calls judge NoPreference by the platform's palette rather than by one of ours.
  static std::optional<QPalette> palette;
  return palette;
}

}  // namespace

QPalette lightPalette() {
  return paletteOf({.window = QColor(0xf6, 0xf5, 0xf4),
                    .text = QColor(0x1f, 0x1f, 0x1f),
                    .base = QColor(0xff, 0xff, 0xff),
                    .alternateBase = QColor(0xf4, 0xf4, 0xf4),
                    .button = QColor(0xf0, 0xf0, 0xf0),
                    .highlight = QColor(0x1c, 0x63, 0xc4),
                    .highlightedText = QColor(0xff, 0xff, 0xff),
                    .link = QColor(0x1a, 0x5f, 0xb4),
                    .placeholder = QColor(0x6b, 0x6b, 0x6b),
                    .disabledText = QColor(0x8c, 0x8c, 0x8c),
                    .toolTipBase = QColor(0xfd, 0xfd, 0xfd)});
}

QPalette darkPalette() {
  return paletteOf({.window = QColor(0x24, 0x24, 0x24),
                    .text = QColor(0xf0, 0xf0, 0xf0),
                    .base = QColor(0x2e, 0x2e, 0x2e),
                    .alternateBase = QColor(0x35, 0x35, 0x35),
                    .button = QColor(0x38, 0x38, 0x38),
                    .highlight = QColor(0x78, 0xae, 0xed),
                    .highlightedText = QColor(0x10, 0x10, 0x10),
                    .link = QColor(0x8c, 0xb8, 0xf2),
                    .placeholder = QColor(0xa0, 0xa0, 0xa0),
                    .disabledText = QColor(0x7a, 0x7a, 0x7a),
                    .toolTipBase = QColor(0x38, 0x38, 0x38)});
}

// Compares the lightness of window and text in the Active group only; a palette whose two are
// equally light counts as light.
bool isDark(const QPalette& palette) {
  return palette.color(QPalette::Active, QPalette::Window).lightness() <
         palette.color(QPalette::Active, QPalette::WindowText).lightness();
}

// Returns the first blend that reaches kMinimumEdgeContrast against window, base and button alike,
// searching from 45% text and 55% base and adding 2% text each step. If no share below the full
// text passes, the plain window text is returned.
QColor controlEdge(const QPalette& palette) {
  const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  const std::initializer_list<QColor> backgrounds = {
      palette.color(QPalette::Active, QPalette::Window), base,
      palette.color(QPalette::Active, QPalette::Button)};
  // As faint as it may be: from a light blend toward the full text colour.
  for (double share = 0.45; share < 1; share += 0.02) {
    const QColor edge = blend(text, base, share);
    bool enough = true;
    for (const QColor& background : backgrounds)
      enough = enough && contrastRatio(edge, background) >= kMinimumEdgeContrast;
    if (enough) return edge;
  }
  return text;
}

// Takes a fixed green for a dark or a light palette and keeps it only if it reaches
// kMinimumContrast on both window and base; otherwise it returns the window text, so the
// confirmation stays readable on any palette.
QColor successText(const QPalette& palette) {
  const QColor green = isDark(palette) ? QColor(0x5e, 0xc2, 0x6e) : QColor(0x15, 0x70, 0x3a);
  const QColor window = palette.color(QPalette::Active, QPalette::Window);
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  if (contrastRatio(green, window) >= kMinimumContrast &&
      contrastRatio(green, base) >= kMinimumContrast)
    return green;
  return palette.color(QPalette::Active, QPalette::WindowText);
}

// The role property is what refreshTextColours looks for later. The colour comes from the parent's
// palette, or from the application palette for this widget's class when it has no parent, because
// that is what the label is drawn on.
void makeSuccess(QWidget* widget) {
  widget->setProperty(kTextRoleProperty, QByteArray("success"));
  const QPalette around =
      widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
  setTextColour(widget, successText(around));
}

// With a null base, QProxyStyle wraps the application's base style; applyColourScheme passes a
// freshly created copy of the current style instead.
ReadableStyle::ReadableStyle(QStyle* base) : QProxyStyle(base) {}

void ReadableStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
  // Each case lets the base style draw first and then strokes an edge over it, except the checked
  // tool button, which is painted entirely here.
  switch (element) {
    case PE_PanelButtonTool:
      // Checked segment: the fill and the edge both use the highlight, so the chosen segment reads
      // as one solid shape; the base style's panel is not drawn.
      if (option->state & State_On) {
        // The chosen segment: filled with the highlight.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(option->palette.color(QPalette::Highlight));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
        painter->restore();
        strokeEdge(painter, option->rect, option->palette.color(QPalette::Highlight), 2.5);
        return;
      }
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      // A flat tool button that is neither raised nor sunken gets no edge, so only buttons that
      // show a panel are outlined.
      if (option->state & (State_Raised | State_Sunken))
        strokeEdge(painter, option->rect, controlEdge(option->palette), 2.5);
      return;
    case PE_FrameLineEdit:
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      // A focused, enabled field takes the highlight as its edge; any other field takes the
      // computed control edge.
      strokeEdge(painter, option->rect,
                 focused(option) ? option->palette.color(QPalette::Highlight)
                                 : controlEdge(option->palette),
                 2.5);
      return;
    case PE_PanelButtonCommand:
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      strokeEdge(painter, option->rect, controlEdge(option->palette), 2.5);
      return;
    case PE_IndicatorCheckBox:
    // The indicator square takes a smaller corner radius (1.5) than fields and buttons (2.5).
    case PE_IndicatorItemViewItemCheck: {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      QRect box = option->rect;
      // Fusion draws the box one pixel in from the right and bottom.
      box.adjust(0, 0, -1, -1);
      strokeEdge(painter, box, controlEdge(option->palette), 1.5);
      return;
    }
    default:
      QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
}

void ReadableStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const {
  // Spin and combo boxes are outlined only when their frame sub-control is drawn, so frameless
  // ones stay without an edge.
  QProxyStyle::drawComplexControl(control, option, painter, widget);
  const bool framed = (control == CC_SpinBox && (option->subControls & SC_SpinBoxFrame)) ||
                      (control == CC_ComboBox && (option->subControls & SC_ComboBoxFrame));
  if (framed) {
    strokeEdge(
        painter, option->rect,
        focused(option) ? option->palette.color(QPalette::Highlight) : controlEdge(option->palette),
        2.5);
  }
}

void ReadableStyle::drawControl(ControlElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
  // The checked segment's label is drawn in HighlightedText to match the highlight fill drawn in
  // drawPrimitive. Only the Active and Inactive groups change, so a disabled checked segment keeps
  // its disabled text. Other elements, and options that fail the cast, fall through to the
  // ordinary drawing.
  if (element == CE_ToolButtonLabel && (option->state & State_On)) {
    if (const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
      // A copy, so the caller's option keeps its own palette.
      QStyleOptionToolButton lettered = *button;
      for (auto group : {QPalette::Active, QPalette::Inactive})
        lettered.palette.setColor(group, QPalette::ButtonText,
                                  button->palette.color(group, QPalette::HighlightedText));
      QProxyStyle::drawControl(element, &lettered, painter, widget);
      return;
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
  // The meters' track: its edge, so that an empty gauge can be seen.
  if (element == CE_ProgressBarGroove)
    strokeEdge(painter, option->rect, controlEdge(option->palette), 2.5);
}

void applyColourScheme(ColourScheme scheme) {
  // The platform palette must be captured before the first setPalette below, or NoPreference would
  // later be judged by the application's own palette.
  if (!platformPalette()) platformPalette() = QApplication::palette();
  bool dark = false;
  switch (scheme) {
    case ColourScheme::Dark:
      dark = true;
      break;
    case ColourScheme::Light:
      dark = false;
      break;
    case ColourScheme::NoPreference:
      dark = isDark(*platformPalette());
      break;
  }
  // The proxy is installed only once; later calls find it in place and leave it. The base is a new
  // instance of the current style, looked up by name, and the proxy takes ownership of it.
  if (!dynamic_cast<ReadableStyle*>(QApplication::style())) {
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    QApplication::setStyle(new ReadableStyle(base));
  }
  QApplication::setPalette(dark ? darkPalette() : lightPalette());
  // Explicitly coloured widgets are recomputed after the new palette is in place, because their
  // colours derive from it.
  refreshTextColours();
}

void refreshTextColours() {
  // The application's palette reaches its widgets through posted events.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);
  // Only widgets carrying a role are touched; the role chooses the derived colour, and an unknown
  // role is skipped.
  for (QWidget* widget : QApplication::allWidgets()) {
    const QByteArray role = widget->property(kTextRoleProperty).toByteArray();
    if (role.isEmpty()) continue;
    // Judged against the parent's palette, or against the application palette for the widget's
    // class when there is no parent.
    const QPalette around =
        widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
    if (role == "secondary") {
      setTextColour(widget, secondaryText(around));
    } else if (role == "success") {
      setTextColour(widget, successText(around));
    }
  }
}

}  // namespace zarnivel::ui
