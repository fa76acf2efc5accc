#pragma once

#include <ctime>

#include "core/platform/instant.h"

namespace zarnivel::testing {

// A wall-clock time in UTC.
inline Instant utc(int year, int month, int day, int hour = 0, int minute = 0, double second = 0) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  return static_cast<Instant>(timegm(&fields)) + second;
}

// A wall-clock time in New York while standard time (UTC-5) is in force, from
// early November to early March.
inline Instant newYorkWinter(int year, int month, int day, int hour = 0, int minute = 0,
                             double second = 0) {
  return utc(year, month, day, hour, minute, second) + 5 * kSecondsPerHour;
}

// `seconds` before `now`, but never before the UTC midnight that starts now's
// day: a record "a minute ago" that must count as today's (the tests run with
// TZ=UTC) even when the test runs in the first minute after midnight.
inline Instant earlierTodayUtc(Instant now, double seconds) {
  const Instant midnight = now - static_cast<double>(static_cast<long long>(now) % 86400);
  return now - seconds < midnight ? midnight : now - seconds;
}

}  // namespace zarnivel::testing
