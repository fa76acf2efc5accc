#pragma once

#include <optional>
#include <string_view>

#include "core/platform/instant.h"

namespace zarnivel {

// Strict internet date-time parsing of log timestamps, in the two forms the
// logs use:
//
//   2025-01-31T23:59:59.123Z       parseTimestampWithFraction
//   2025-01-31T23:59:59+01:00      parseTimestampWithoutFraction
//
// Four-digit year, two-digit month, day, hour, minute and second, an upper-case
// "T", and a zone that is an upper-case "Z" or a signed offset "+hh:mm" /
// "-hh:mm" (hours 00-23, minutes 00-59). The fraction is a "." and one or more
// digits. Every field is range-checked: month 1-12, day within its month (leap
// years by the Gregorian rule), hour 0-23, minute 0-59, second 0-59. A leap
// second (60) is rejected: the writers of these logs never produce one. Lower
// case "t" and "z", a space for "T", missing seconds, a date alone and any
// trailing text are rejected. Both functions are pure and thread-safe.

// The form with fractional seconds; absent for anything else (including the
// form without a fraction).
std::optional<Instant> parseTimestampWithFraction(std::string_view text);

// The form without fractional seconds; absent for anything else.
std::optional<Instant> parseTimestampWithoutFraction(std::string_view text);

// The first form if it parses, else the second, else absent.
std::optional<Instant> parseTimestamp(std::string_view text);

}  // namespace zarnivel
