#include "ui/tray/tray_label.h"

#include "core/bar/bar_figures.h"

#include <string>
#include <string_view>

namespace zarnivel::ui {

namespace {

constexpr const char* kPrefix = "\u25D4 ";

}  // namespace

std::string labelBesideGauge(const std::string& title) {
  const std::string_view prefix = kPrefix;
  if (title.size() >= prefix.size() && title.compare(0, prefix.size(), prefix) == 0)
    return title.substr(prefix.size());
  return title;
}

std::optional<double> trayFraction(const Store& store) {
  return titleFraction(barFigures(store));
}

std::string trayLabel(const Store& store) {
  return kPrefix + titleText(barFigures(store));
}

}  // namespace zarnivel::ui
