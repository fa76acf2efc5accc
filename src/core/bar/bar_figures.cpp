/*
 * Turns one Figures snapshot into the short texts, level and percentage a status bar shows.
 * `shows` picks the figure: "window" and "week" use that limit's fraction when it is finite and
 * fall back to its cost, while anything else shows today's cost. The short title keeps to four
 * characters. For today, the level and the bar percentage follow the larger of the two limits'
 * fractions. Each function is pure and reads only its argument.
 */
#include "core/bar/bar_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/report/money.h"

namespace zarnivel {

namespace {

// A NaN or infinite value counts as absent, so callers fall back to money or to the other limit
// and never print "inf%".
std::optional<double> finite(std::optional<double> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The whole percentage of a finite fraction, truncated toward zero; fractions
// too large for a 64-bit count are written without truncation errors.
std::string wholePercent(double fraction) {
  // Truncated toward zero: 0.779 gives 77.9, then 77, then "77%".
  const double percent = std::trunc(fraction * 100.0);
  char text[64];
  // Below 9e18 the value fits a long long, so the cast is defined. Beyond that, %.0f prints the
  // double itself.
  if (std::fabs(percent) < 9e18) {
    std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(percent));
  } else {
    std::snprintf(text, sizeof text, "%.0f%%", percent);
  }
  return text;
}

// Any other `shows`, an empty one included, shows today's cost.
double shownCost(const BarFigures& f) {
  if (f.shows == "window") return f.windowCost;
  if (f.shows == "week") return f.weekCost;
  return f.todayCost;
}

// Each threshold keeps rounding from adding a character: 9.94 gives "$9.9", but 9.96 would print
// "$10.0" with one decimal, so it takes the next branch and gives "$10". 1499 gives "$1k", and
// 99'500 or more gives ">99k". Negative or non-finite dollars read "$0".
std::string shortMoney(double dollars) {
  if (!std::isfinite(dollars) || dollars < 0) return "$0";
  char text[32];
  if (dollars < 9.95) {
    std::snprintf(text, sizeof text, "$%.1f", dollars);
  } else if (dollars < 999.5) {
    std::snprintf(text, sizeof text, "$%.0f", dollars);
  } else if (dollars < 99'500) {
    std::snprintf(text, sizeof text, "$%.0fk", dollars / 1000);
  } else {
    return ">99k";
  }
  return text;
}

}  // namespace

std::string percentText(double fraction) {
  return wholePercent(fraction);
}

// weekStart counts only when there is a reset time. scanTime, tooltip and the week's source are
// not compared, so two scans with equal figures are the same.
bool BarFigures::sameFigures(const BarFigures& o) const {
  return shows == o.shows && todayCost == o.todayCost && windowCost == o.windowCost &&
         windowBudget == o.windowBudget && windowFraction == o.windowFraction &&
         window == o.window && windowRunsOutAt == o.windowRunsOutAt && weekCost == o.weekCost &&
         weekBudget == o.weekBudget && weekFraction == o.weekFraction &&
         (!weekResetsAt || weekStart == o.weekStart) && weekResetsAt == o.weekResetsAt &&
         windowCalibration == o.windowCalibration && weekCalibration == o.weekCalibration &&
         burnPerHour == o.burnPerHour;
}

// Only a window or week title is a fraction; "today" is always money.
std::optional<double> titleFraction(const BarFigures& f) {
  if (f.shows == "window") return finite(f.windowFraction);
  if (f.shows == "week") return finite(f.weekFraction);
  return std::nullopt;
}

std::string titleText(const BarFigures& f) {
  if (std::optional<double> fraction = titleFraction(f)) return wholePercent(*fraction);
  return money(shownCost(f));
}

// A truncated percent of 1000 or more is ">999", and zero or below is "0%", so -0.2 never prints
// "-20%" and 10.0 never prints "1000%".
std::string shortTitleText(const BarFigures& f) {
  if (std::optional<double> fraction = titleFraction(f)) {
    const double percent = std::trunc(*fraction * 100.0);
    if (percent >= 1000) return ">999";
    if (percent <= 0) return "0%";
    return wholePercent(*fraction);
  }
  return shortMoney(shownCost(f));
}

// For "today", the colour follows the more used limit: window 0.95 and week 0.10 give 0.95. With
// only one limit, that one is used.
std::optional<double> levelFraction(const BarFigures& f) {
  if (f.shows == "window" || f.shows == "week") return titleFraction(f);
  const std::optional<double> window = finite(f.windowFraction);
  const std::optional<double> week = finite(f.weekFraction);
  if (window && week) return std::max(*window, *week);
  return window ? window : week;
}

// At or above 0.9 the level is critical, and at or above 0.7 it is warning. No fraction means
// normal.
BarLevel barLevel(const BarFigures& f) {
  const std::optional<double> fraction = levelFraction(f);
  if (!fraction) return BarLevel::Normal;
  if (*fraction >= 0.9) return BarLevel::Critical;
  if (*fraction >= 0.7) return BarLevel::Warning;
  return BarLevel::Normal;
}

// Clamped to 0..100: a fraction of 1.5 gives 100, and -0.2 gives 0.
int barPercentage(const BarFigures& f) {
  const std::optional<double> fraction = levelFraction(f);
  if (!fraction) return 0;
  return static_cast<int>(std::clamp(std::trunc(*fraction * 100.0), 0.0, 100.0));
}

}  // namespace zarnivel
