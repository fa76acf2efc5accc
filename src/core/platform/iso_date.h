#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/civil_date.h"

// Calendar dates typed by the user: "2025-03-08" or "20250308" for a day,
// "2025-03" or "202503" for a month. Plain text work without a time zone: what
// a date means as instants is the local calendar's business (local_date.h).
namespace zarnivel {

namespace iso_date_detail {

inline std::optional<unsigned> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

constexpr unsigned daysInMonth(int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace iso_date_detail

// A day in ISO 8601's extended ("2025-03-08") or basic ("20250308") form with
// a four-digit year; absent for anything else, a month outside 1…12 or a day
// the month does not have ("2025-02-29").
inline std::optional<CivilDate> parseIsoDate(std::string_view text) {
  std::string_view year, month, day;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
  } else if (text.size() == 8) {
    year = text.substr(0, 4), month = text.substr(4, 2), day = text.substr(6, 2);
  } else {
    return std::nullopt;
  }
  const auto y = iso_date_detail::digits(year);
  const auto m = iso_date_detail::digits(month);
  const auto d = iso_date_detail::digits(day);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > iso_date_detail::daysInMonth(*y, *m))
    return std::nullopt;
  return CivilDate{*y, *m, *d};
}

// A month as "2025-03" or "202503" with a four-digit year; the result is its
// first day. Absent for anything else or a month outside 1…12.
inline std::optional<CivilDate> parseIsoMonth(std::string_view text) {
  std::string_view year, month;
  if (text.size() == 7 && text[4] == '-') {
    year = text.substr(0, 4), month = text.substr(5, 2);
  } else if (text.size() == 6) {
    year = text.substr(0, 4), month = text.substr(4, 2);
  } else {
    return std::nullopt;
  }
  const auto y = iso_date_detail::digits(year);
  const auto m = iso_date_detail::digits(month);
  if (!y || !m || *m < 1 || *m > 12) return std::nullopt;
  return CivilDate{*y, *m, 1};
}

// "2025-03-08".
inline std::string isoDateText(CivilDate date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(date.year),
                date.month, date.day);
  return text;
}

}  // namespace zarnivel
