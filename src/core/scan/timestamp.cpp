/*
 * Parses the two log timestamp shapes into an Instant, counted in seconds from
 * 1970-01-01T00:00:00Z. One internal parse reads the fixed-width date and time. It then reads a
 * fraction that the caller either requires or forbids, and finally the zone. The public functions
 * only pick that mode, and parseTimestamp tries the fraction form first. Calendar checks use a
 * month table with the Gregorian leap rule, and the day count comes from daysFromCivil.
 */
#include "core/scan/timestamp.h"

#include <cstdint>

#include "core/platform/civil_date.h"

namespace zarnivel {

namespace {

// Reads exactly `count` ASCII digits at `at`; false if they run past the end or any is not a
// digit, leaving `value` untouched. Callers ask for at most four, so the int cannot overflow.
bool digits(std::string_view s, size_t at, size_t count, int& value) {
  if (at + count > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

bool isLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must already be 1-12, since kDays is indexed unchecked; parse checks the month before
  // calling.
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Parses "YYYY-MM-DDTHH:MM:SS", then a fraction when `withFraction`, then the zone.
std::optional<Instant> parse(std::string_view s, bool withFraction) {
  int year, month, day, hour, minute, second;
  // The year read bounds-checks itself, and the size test then guards the fixed-position separator
  // reads up to s[17].
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  size_t at = 19;
  double fraction = 0;
  if (withFraction) {
    if (at >= s.size() || s[at] != '.') return std::nullopt;
    ++at;
    const size_t first = at;
    // Nanosecond resolution; further digits are checked but do not count.
    int64_t units = 0;
    int64_t scale = 1;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Only nine digits accumulate: ".123" gives units 123 over scale 1000, 0.123;
      // ".000000000001" stops at nine zeros, giving 0.
      if (at - first < 9) {
        units = units * 10 + (s[at] - '0');
        scale *= 10;
      }
      ++at;
    }
    if (at == first) return std::nullopt;
    fraction = static_cast<double>(units) / static_cast<double>(scale);
  }
  if (at >= s.size()) return std::nullopt;
  int offsetSeconds = 0;
  if (s[at] == 'Z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    int oh, om;
    // The `at + 3` test guards the read of the colon in "+hh:mm" once the hour digits have passed.
    if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // "-05:30" gives -19800, and subtracting it below moves local time forward 5.5 hours to UTC.
    offsetSeconds = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const int64_t whole =
      daysFromCivil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)}) * 86400 +
      hour * 3600 + minute * 60 + second - offsetSeconds;
  // The fraction is added after the whole seconds, so 1969-12-31T23:59:59.25Z gives -1 + 0.25 =
  // -0.75.
  return static_cast<double>(whole) + fraction;
}

}  // namespace

std::optional<Instant> parseTimestampWithFraction(std::string_view text) {
  return parse(text, true);
}

std::optional<Instant> parseTimestampWithoutFraction(std::string_view text) {
  return parse(text, false);
}

std::optional<Instant> parseTimestamp(std::string_view text) {
  // No text passes both modes: one demands '.' at 19, the other a zone there.
  if (auto t = parse(text, true)) return t;
  return parse(text, false);
}

}  // namespace zarnivel
