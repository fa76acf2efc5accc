/*
 * Turns a Figures snapshot into the strings each surface shows: percentages, money, reset and
 * run-out lines, the tool tip and notification texts. Percent text follows two rules: truncation
 * toward zero through wholePercent() for the title, bars and notifications, and rounding half away
 * from zero for the gauges. The shows field, read by titleFraction() and levelFraction(), picks
 * which period the title and bar describe, and a non-finite fraction counts as absent. Times are
 * written by the LocalCalendar passed in, and nothing here keeps state between calls.
 */
#include "core/figures/figure_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/records/money.h"
#include "core/records/window.h"

namespace zarnivel {

namespace {

// An infinite or NaN fraction is treated like an absent one, so callers fall back to money or to
// the other period instead of printing it.
std::optional<double> finite(std::optional<double> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

// fraction × 100 truncated toward zero, clamped to the 64-bit range (a tiny
// budget can make a fraction infinite), with "%"; NaN gives "0%".
std::string wholePercent(double fraction) {
  const double percent = fraction * 100;
  // The cast below is undefined for doubles outside the int64 range, so those are clamped first;
  // 2^63 is exact as a double, so both tests are exact.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  int64_t whole = 0;
  if (std::isnan(percent)) {
    whole = 0;
  } else if (percent >= kLimit) {
    whole = std::numeric_limits<int64_t>::max();
  } else if (percent <= -kLimit) {
    whole = std::numeric_limits<int64_t>::min();
  } else {
    // Truncation also drops a small negative: 0.406 gives 40.6 and "40%", and -0.005 gives -0.5
    // and "0%".
    whole = static_cast<int64_t>(percent);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(whole));
  return text;
}

// Any shows value other than "window" or "week" picks today's cost, matching titleFraction().
double shownCost(const Figures& f) {
  if (f.shows == "window") return f.windowCost;
  if (f.shows == "week") return f.weekCost;
  return f.todayCost;
}

// Keeps the text to four characters. From 9.95, one decimal would print "$10.0"; from 999.5,
// "$1000"; from 99,500, 99.5 would round to "$100k". That is why each cutoff sits where it does.
// Example: 3.46 gives "$3.5" and 12,400 gives "$12k".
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

std::string gaugePercentText(double fraction) {
  // std::round rounds halves away from zero; kept as a double so that a huge
  // fraction cannot overflow an integer.
  double percent = std::round(fraction * 100);
  if (percent == 0 || std::isnan(percent)) percent = 0;  // no "-0%"
  // 400 bytes hold any finite double printed with %.0f, at most 309 digits plus sign and "%".
  char text[400];
  std::snprintf(text, sizeof text, "%.0f%%", percent);
  return text;
}

// weekStart counts only when the week has a reset time. If just one side has a reset time, the
// weekResetsAt test fails anyway. scanning, limits, the lists and whatIf are not compared either.
bool Figures::sameFigures(const Figures& o) const {
  return shows == o.shows && todayCost == o.todayCost && windowCost == o.windowCost &&
         windowBudget == o.windowBudget && windowFraction == o.windowFraction &&
         window == o.window && windowRunsOutAt == o.windowRunsOutAt && weekCost == o.weekCost &&
         weekBudget == o.weekBudget && weekFraction == o.weekFraction &&
         (!weekResetsAt || weekStart == o.weekStart) && weekResetsAt == o.weekResetsAt &&
         weekSource == o.weekSource && weekReadingSeenAt == o.weekReadingSeenAt &&
         windowCalibration == o.windowCalibration && weekCalibration == o.weekCalibration &&
         burnPerHour == o.burnPerHour;
}

// "today", or any other value, gives absent, so the title shows money.
std::optional<double> titleFraction(const Figures& f) {
  if (f.shows == "window") return finite(f.windowFraction);
  if (f.shows == "week") return finite(f.weekFraction);
  return std::nullopt;
}

std::string titleText(const Figures& f) {
  if (std::optional<double> fraction = titleFraction(f)) return wholePercent(*fraction);
  return money(shownCost(f));
}

std::string shortTitleText(const Figures& f) {
  if (std::optional<double> fraction = titleFraction(f)) {
    // Tested on the truncated percent so the cutoffs match wholePercent(): 10.0 gives 1000 and
    // ">999", 9.999 gives "999%", and anything below 0.01, negatives included, reads "0%".
    const double percent = std::trunc(*fraction * 100.0);
    if (percent >= 1000) return ">999";
    if (percent <= 0) return "0%";
    return wholePercent(*fraction);
  }
  return shortMoney(shownCost(f));
}

std::optional<double> levelFraction(const Figures& f) {
  // For "today", this takes the larger of the two finite fractions, or the only finite one.
  // Example: window 0.4 and week 0.75 give 0.75, a Warning.
  if (f.shows == "window" || f.shows == "week") return titleFraction(f);
  const std::optional<double> window = finite(f.windowFraction);
  const std::optional<double> week = finite(f.weekFraction);
  if (window && week) return std::max(*window, *week);
  return window ? window : week;
}

BarLevel barLevel(const Figures& f) {
  const std::optional<double> fraction = levelFraction(f);
  if (!fraction) return BarLevel::Normal;
  if (*fraction >= 0.9) return BarLevel::Critical;
  if (*fraction >= 0.7) return BarLevel::Warning;
  return BarLevel::Normal;
}

int barPercentage(const Figures& f) {
  const std::optional<double> fraction = levelFraction(f);
  if (!fraction) return 0;
  // Example: 1.234 gives 123 and is held to 100, and -0.2 gives 0. The fraction is already finite,
  // so the clamp never sees NaN.
  return static_cast<int>(std::clamp(std::trunc(*fraction * 100.0), 0.0, 100.0));
}

namespace {

std::string periodLine(const char* name, double cost, std::optional<double> fraction) {
  std::string text = std::string(name) + ' ' + money(cost);
  // The tool tip passes the raw field, so finiteness is checked here too.
  if (fraction && std::isfinite(*fraction)) text += " \u00b7 " + percentText(*fraction);
  return text;
}

constexpr const char* kRollingWeekLine = "Last 7 days \u00b7 set your reset day in Settings";
constexpr const char* kFromClaudeCode = " \u00b7 from Claude Code";

}  // namespace

// Rolling breaks out so that it shares the final return with any value outside the enumerators.
std::string weekSourceName(WeekSource source) {
  switch (source) {
    case WeekSource::ResetDay:
      return "reset-day";
    case WeekSource::ClaudeCode:
      return "claude-code";
    case WeekSource::Rolling:
      break;
  }
  return "rolling";
}

// The inverse of weekSourceName(): matching is exact and case-sensitive.
std::optional<WeekSource> weekSourceNamed(const std::string& name) {
  if (name == "rolling") return WeekSource::Rolling;
  if (name == "reset-day") return WeekSource::ResetDay;
  if (name == "claude-code") return WeekSource::ClaudeCode;
  return std::nullopt;
}

std::string windowLine(const Figures& f, const LocalCalendar& calendar) {
  if (!f.window) return "No active window";
  std::string text = "Resets " + calendar.shortTime(f.window->end);
  if (f.windowRunsOutAt)
    text += " \u00b7 at this pace you hit the limit ~" + calendar.shortTime(*f.windowRunsOutAt);
  return text;
}

std::string weekLine(const Figures& f, const LocalCalendar& calendar) {
  if (!f.weekResetsAt) return kRollingWeekLine;
  std::string text = "Resets " + calendar.abbreviatedDateTime(*f.weekResetsAt);
  if (f.weekSource == WeekSource::ClaudeCode) text += kFromClaudeCode;
  return text;
}

std::string weekSetByLine(const Figures& f, const LocalCalendar& calendar) {
  // Empty unless the reading sets the week and the week has a reset time.
  if (f.weekSource != WeekSource::ClaudeCode || !f.weekResetsAt) return {};
  return "Set by Claude Code: resets " + calendar.abbreviatedDateTime(*f.weekResetsAt) +
         ". Your choice applies when automatic calibration is off.";
}

std::string weekReportLine(const Figures& f, const LocalCalendar& calendar) {
  const std::string start = calendar.abbreviatedDateTime(f.weekStart);
  if (!f.weekResetsAt) return "Week: last 7 days, from " + start;
  std::string text =
      "Week from " + start + " \u00b7 resets " + calendar.abbreviatedDateTime(*f.weekResetsAt);
  if (f.weekSource == WeekSource::ClaudeCode) text += kFromClaudeCode;
  return text;
}

std::string figuresTooltip(const Figures& f, const LocalCalendar& calendar) {
  // Three lines (today, the window, the week) joined by newlines, with no trailing newline.
  std::string text = "Today " + money(f.todayCost) + '\n';
  text += periodLine("5-hour window", f.windowCost, f.windowFraction);
  if (f.window) {
    text += " \u00b7 resets " + calendar.shortTime(f.window->end);
    if (f.windowRunsOutAt) text += " \u00b7 limit ~" + calendar.shortTime(*f.windowRunsOutAt);
  } else {
    text += " \u00b7 no active window";
  }
  text += '\n';
  text += periodLine("Week", f.weekCost, f.weekFraction);
  if (f.weekResetsAt) {
    text += " \u00b7 resets " + calendar.abbreviatedDateTime(*f.weekResetsAt);
    if (f.weekSource == WeekSource::ClaudeCode) text += kFromClaudeCode;
  } else {
    text += " \u00b7 last 7 days";
  }
  return text;
}

std::string whatIfLine(const Figures& f) {
  if (!f.whatIf) return {};
  return "Same work this week on " + f.whatIf->model + " would cost " + money(f.whatIf->cost) +
         " instead of " + money(f.weekCost) + '.';
}

std::string windowAlertTitle(double fraction) {
  return "5-hour window at " + percentText(fraction);
}

std::string windowAlertBody(const Figures& f, const LocalCalendar& calendar) {
  // Without a window there is no reset time to name, so the body is empty.
  if (!f.window) return {};
  return "Resets at " + calendar.shortTime(f.window->end) + '.';
}

std::string weekAlertTitle(double fraction) {
  return "Weekly limit at " + percentText(fraction);
}

std::string weekAlertBody(const Figures& f, const LocalCalendar& calendar) {
  if (!f.weekResetsAt) return "Counted over the last 7 days.";
  return "Resets " + calendar.abbreviatedDateTime(*f.weekResetsAt) + '.';
}

}  // namespace zarnivel
