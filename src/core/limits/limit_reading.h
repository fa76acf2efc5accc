#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/platform/instant.h"

// Claude Code's own figures for the plan's limits: how much of the current
// 5-hour window and of the current week is used, and when each resets. They
// come from two places on this computer (the cache in Claude Code's state file
// and the status line feed); both are undocumented or young, so every value is
// checked before it is believed. Pure values and functions, any thread.
namespace zarnivel {

enum class LimitPeriod { Window, Week };

enum class LimitSource { Cache, StatusLine };

// One reading of one period's limit.
struct LimitReading {
  LimitPeriod period = LimitPeriod::Window;
  double percent = 0;    // percent used, 0…100
  Instant resetsAt = 0;  // when the period ends and the limit resets
  Instant takenAt = 0;   // when Claude Code first gave this percentage
  Instant seenAt = 0;    // when it was last given (never before takenAt)
  LimitSource source = LimitSource::Cache;
  friend bool operator==(const LimitReading&, const LimitReading&) = default;
};

// How far ahead a reset may lie: the period's length plus a minute of slack.
double limitHorizon(LimitPeriod period);

// The length of the period: 5 hours or 7 days.
double limitPeriodLength(LimitPeriod period);

// A percentage as Claude Code reported it, checked: absent when it is not
// finite, below 0, above 105, or equal to the reset instant's epoch seconds (a
// known leak of the reset time into the percentage); values from 100 to 105
// are taken as 100.
std::optional<double> checkedPercent(double percent, Instant resetsAt);

// Whether a reading may be used at `now`: its reset instant is finite, strictly
// later than `now` and at most limitHorizon(period) ahead of it.
bool usableAt(const LimitReading& reading, Instant now);

// The two current readings among `readings` at `now`, one per period: of the
// usable ones, the highest percentage, the latest reset on a tie, then the
// latest seenAt. Absent where none is usable.
struct CurrentLimits {
  std::optional<LimitReading> window;
  std::optional<LimitReading> week;
  bool empty() const { return !window && !week; }
  friend bool operator==(const CurrentLimits&, const CurrentLimits&) = default;
};
CurrentLimits currentLimits(const std::vector<LimitReading>& readings, Instant now);

// Parses a reset time as the sources give it: epoch seconds as a number, or a
// text holding either epoch seconds or an internet date-time
// ("2026-08-24T02:59:59Z", with or without a fraction, "Z" or an offset).
std::optional<Instant> parseResetText(std::string_view text);

}  // namespace zarnivel
