#include "ui/tray/tray_label.h"

#include "core/bar/bar_figures.h"

namespace zarnivel::ui {

namespace {

constexpr const char* kPrefix = "\u25D4 ";

}  // namespace

std::optional<double> trayFraction(const Store& store) {
  return titleFraction(barFigures(store));
}

std::string trayLabel(const Store& store) {
  return kPrefix + titleText(barFigures(store));
}

}  // namespace zarnivel::ui
