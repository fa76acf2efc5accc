#include "ui/tray/tray_label.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "core/report/money.h"

namespace zarnivel::ui {

namespace {

constexpr const char* kPrefix = "\u25D4 ";

// The whole percentage of a finite fraction, truncated toward zero; fractions
// too large for a 64-bit count are written without truncation errors.
std::string wholePercent(double fraction) {
  const double percent = std::trunc(fraction * 100.0);
  char text[64];
  if (std::fabs(percent) < 9e18) {
    std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(percent));
  } else {
    std::snprintf(text, sizeof text, "%.0f%%", percent);
  }
  return text;
}

}  // namespace

std::string labelBesideGauge(const std::string& title) {
  const std::string_view prefix = kPrefix;
  if (title.size() >= prefix.size() && title.compare(0, prefix.size(), prefix) == 0)
    return title.substr(prefix.size());
  return title;
}

std::optional<double> trayFraction(const Store& store) {
  const std::string& shows = store.settings().menuShows;
  std::optional<double> fraction;
  if (shows == "window") {
    fraction = store.windowFraction();
  } else if (shows == "week") {
    fraction = store.weekFraction();
  }
  if (fraction && !std::isfinite(*fraction)) return std::nullopt;
  return fraction;
}

std::string trayLabel(const Store& store) {
  const std::string& shows = store.settings().menuShows;
  if (std::optional<double> fraction = trayFraction(store)) {
    return kPrefix + wholePercent(*fraction);
  }
  double cost;
  if (shows == "window") {
    cost = store.windowCost();
  } else if (shows == "week") {
    cost = store.weekCost();
  } else {
    cost = store.todayCost();
  }
  return kPrefix + money(cost);
}

}  // namespace zarnivel::ui
