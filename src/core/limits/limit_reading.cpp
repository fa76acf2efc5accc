/*
 * Checks limit readings and picks the current ones. checkedPercent() filters a percentage when it
 * is parsed, usableAt() filters a reading by how far its reset lies from `now`, and
 * currentLimits() keeps, per period, the usable reading that better() ranks highest.
 * parseResetText() reads digit-only text as epoch seconds and passes any other text to
 * parseTimestamp.
 */
#include "core/limits/limit_reading.h"

#include <charconv>
#include <cmath>

#include "core/scan/timestamp.h"

namespace zarnivel {

namespace {

// With one minute of slack the window horizon is 5 × 3600 + 60 = 18060 seconds.
constexpr double kSlack = 60;

// Orders candidates for the same period: higher percentage, then later reset,
// then later seenAt.
bool better(const LimitReading& a, const LimitReading& b) {
  if (a.percent != b.percent) return a.percent > b.percent;
  if (a.resetsAt != b.resetsAt) return a.resetsAt > b.resetsAt;
  return a.seenAt > b.seenAt;
}

}  // namespace

double limitPeriodLength(LimitPeriod period) {
  return period == LimitPeriod::Window ? 5 * kSecondsPerHour : kSecondsPerWeek;
}

double limitHorizon(LimitPeriod period) {
  return limitPeriodLength(period) + kSlack;
}

std::optional<double> checkedPercent(double percent, Instant resetsAt) {
  // A percentage equal to the reset instant is the reset time leaking into the percentage field,
  // so it is refused.
  if (!std::isfinite(percent) || percent == resetsAt) return std::nullopt;
  if (percent < 0 || percent > 105) return std::nullopt;
  // Values from just above 100 up to 105 are clamped: 104.9 becomes 100.
  return percent > 100 ? 100.0 : percent;
}

bool usableAt(const LimitReading& reading, Instant now) {
  if (!std::isfinite(reading.resetsAt)) return false;
  // The reset must be strictly later than `now`, so a reset exactly at `now` is already unusable;
  // the horizon bound is inclusive.
  return reading.resetsAt > now && reading.resetsAt - now <= limitHorizon(reading.period);
}

CurrentLimits currentLimits(const std::vector<LimitReading>& readings, Instant now) {
  CurrentLimits current;
  for (const LimitReading& reading : readings) {
    if (!usableAt(reading, now)) continue;
    std::optional<LimitReading>& slot =
        reading.period == LimitPeriod::Window ? current.window : current.week;
    // better() is strict, so when two readings tie on all three keys the one earlier in `readings`
    // stays.
    if (!slot || better(reading, *slot)) slot = reading;
  }
  return current;
}

std::optional<Instant> parseResetText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Date-times contain '-', so only digit-led text without one is read as a number; "1774020000"
  // takes this branch, and a negative number goes to parseTimestamp.
  if (text.front() >= '0' && text.front() <= '9' && text.find('-') == std::string_view::npos) {
    double seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars must consume the whole text, so "123abc" is refused rather than read as 123.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds))
      return std::nullopt;
    return seconds;
  }
  return parseTimestamp(text);
}

}  // namespace zarnivel
