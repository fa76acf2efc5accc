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

}  // namespace zarnivel::testing
