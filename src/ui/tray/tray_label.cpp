/*
 * Formats the tray title by putting the gauge glyph and a space before titleText(), and strips
 * that same prefix off again where an icon already draws the gauge.
 */
#include "ui/tray/tray_label.h"

#include <string>
#include <string_view>

#include "core/figures/figure_text.h"

namespace zarnivel::ui {

namespace {

constexpr const char* kPrefix = "\u25D4 ";

}  // namespace

std::string labelBesideGauge(const std::string& title) {
  const std::string_view prefix = kPrefix;
  // Only an exact leading glyph-and-space prefix is dropped, and only once: "◔ ◔ 1%" gives "◔ 1%".
  if (title.size() >= prefix.size() && title.compare(0, prefix.size(), prefix) == 0)
    return title.substr(prefix.size());
  return title;
}

std::optional<double> trayFraction(const Figures& figures) {
  return titleFraction(figures);
}

std::string trayLabel(const Figures& figures) {
  return kPrefix + titleText(figures);
}

}  // namespace zarnivel::ui
