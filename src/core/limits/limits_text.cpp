/*
 * Builds the user-facing texts from a CurrentLimits. Both lines join the rounded percentages of
 * the periods present with the time or age of the newest seenAt.
 */
#include "core/limits/limits_text.h"

#include <algorithm>
#include <cmath>

namespace zarnivel::limits_text {

namespace {

std::string wholePercent(double percent) {
  // lround rounds halves away from zero: 42.5 shows as 43.
  return std::to_string(static_cast<long long>(std::lround(percent)));
}

Instant newestSeen(const CurrentLimits& limits) {
  // Reached only with at least one reading, since both callers return early on empty limits.
  Instant seen = kDistantPast;
  if (limits.window) seen = std::max(seen, limits.window->seenAt);
  if (limits.week) seen = std::max(seen, limits.week->seenAt);
  return seen;
}

// "<window name> 42<sign>, week 15<sign>" with the parts that are present.
std::string figures(const CurrentLimits& limits, const char* windowName, const char* sign) {
  std::string text;
  if (limits.window)
    text += std::string(windowName) + " " + wholePercent(limits.window->percent) + sign;
  if (limits.week) {
    if (!text.empty()) text += ", ";
    text += "week " + wholePercent(limits.week->percent) + sign;
  }
  return text;
}

std::string count(long long n, const char* unit) {
  // Plural unless exactly one: 1 minute, 2 minutes.
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago";
}

}  // namespace

std::string reportLine(const CurrentLimits& limits, const LocalCalendar& calendar) {
  if (limits.empty()) return {};
  return "Limits from Claude Code at " + calendar.clockTime24(newestSeen(limits)) + ": " +
         figures(limits, "window", "%");
}

std::string sourceLine(const CurrentLimits& limits, Instant now) {
  if (limits.empty()) return {};
  return "From Claude Code, " + ageText(now - newestSeen(limits)) + ": " +
         figures(limits, "session", " %");
}

std::string ageText(double seconds) {
  // The negated test lets negative ages and NaN give "just now" as well.
  if (!(seconds >= 60)) return "just now";
  // Whole minutes, truncated: 119 seconds is 1 minute.
  if (seconds < kSecondsPerHour) return count(static_cast<long long>(seconds / 60), "minute");
  if (seconds < kSecondsPerDay)
    return count(static_cast<long long>(seconds / kSecondsPerHour), "hour");
  // Capped at a million days so the cast to long long stays in range.
  return count(static_cast<long long>(std::min(seconds / kSecondsPerDay, 1e6)), "day");
}

}  // namespace zarnivel::limits_text
