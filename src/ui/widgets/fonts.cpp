#include "ui/widgets/fonts.h"

#include <algorithm>

namespace zarnivel::ui {
namespace {

struct StyleSize {
  double scale;  // point size relative to the body text
  bool bold;
};

// Relative sizes of the styles; body text is 1.0.
StyleSize sizeOf(TextStyle style) {
  switch (style) {
    case TextStyle::Title2: return {1.6, true};
    case TextStyle::Headline: return {1.0, true};
    case TextStyle::Subheadline: return {0.92, false};
    case TextStyle::Body: return {1.0, false};
    case TextStyle::Callout: return {0.94, false};
    case TextStyle::Caption: return {0.85, false};
    case TextStyle::Caption2: return {0.78, false};
  }
  return {1.0, false};
}

}  // namespace

QFont font(TextStyle style, const QFont& base) {
  QFont f = base;
  const StyleSize s = sizeOf(style);
  if (f.pointSizeF() > 0) {
    f.setPointSizeF(f.pointSizeF() * s.scale);
  } else if (f.pixelSize() > 0) {
    f.setPixelSize(std::max(1, static_cast<int>(f.pixelSize() * s.scale + 0.5)));
  }
  f.setBold(s.bold);
  return f;
}

QFont withTabularDigits(QFont f) {
  // Qt 6.4 has no font-feature switch; a fixed-pitch hint keeps digits aligned
  // on fonts whose default digits are proportional.
  f.setStyleHint(f.styleHint(), QFont::PreferMatch);
  f.setFixedPitch(true);
  return f;
}

}  // namespace zarnivel::ui
