#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/platform/instant.h"

namespace zarnivel {

// The user's local calendar: the Gregorian calendar in one time zone, and one
// locale for the texts shown to the user. Weekdays are numbered 1 = Sunday …
// 7 = Saturday. An instance is used by one thread at a time.
class LocalCalendar {
 public:
  virtual ~LocalCalendar() = default;

  // First instant of the local day containing t (local midnight, or the first
  // instant of the day when midnight does not exist).
  virtual Instant startOfDay(Instant t) const = 0;
  // Start of the local clock hour containing t (minutes, seconds and fraction
  // zeroed in local time); absent when the calendar cannot give it.
  virtual std::optional<Instant> startOfHour(Instant t) const = 0;
  // First instant of the local calendar month containing t.
  virtual Instant startOfMonth(Instant t) const = 0;
  // t moved by whole calendar months (negative moves back), day clamped to the
  // month's length, local clock time kept (a clock time that does not exist on
  // the new day gives the first instant after the gap).
  virtual Instant addMonths(Instant t, int months) const = 0;
  // The latest instant strictly before `before` whose local weekday is
  // `weekday` and whose local clock time is hour:00:00. A skipped hour gives the
  // first instant that exists after it; a repeated hour its first occurrence.
  // Absent for a weekday outside 1…7 or an hour outside 0…23.
  virtual std::optional<Instant> previousWeekdayHour(Instant before, int weekday,
                                                     int hour) const = 0;

  // Local date as "yyyy-MM-dd" with ASCII digits.
  virtual std::string dayText(Instant t) const = 0;
  // Local clock time as "HH:mm" on the 24-hour clock with ASCII digits.
  virtual std::string clockTime24(Instant t) const = 0;
  // A short time of day in the locale's form, without a date ("4:00 PM").
  virtual std::string shortTime(Instant t) const = 0;
  // An abbreviated date with a short time in the locale's form ("Dec 15, 2026, 4:00 PM").
  virtual std::string abbreviatedDateTime(Instant t) const = 0;
  // The locale's full name of a weekday, 1 = Sunday … 7 = Saturday.
  virtual std::string weekdayName(int weekday) const = 0;
  // The month containing t with its year, in the locale's form ("December 2026").
  virtual std::string monthAndYear(Instant t) const = 0;
  // The local date with its weekday and the month's full name, in the
  // locale's form ("Tuesday, December 15, 2026").
  virtual std::string fullDate(Instant t) const = 0;
  // The month containing t as a two-digit month and the full year, in the
  // locale's numeric order and separator ("03/2025" in U.S. English).
  virtual std::string numericMonthAndYear(Instant t) const = 0;
};

// The first instant of the calendar month after the one containing t: the end
// of t's month, whatever the clock time at which that month began (a month
// whose first midnight was skipped still ends at the next month's first
// instant, not one month after its own start).
inline Instant startOfNextMonth(const LocalCalendar& calendar, Instant t) {
  return calendar.startOfMonth(calendar.addMonths(calendar.startOfMonth(t), 1));
}

// Creates the ICU-backed calendar. Empty ids mean the process's default time
// zone and locale; otherwise an IANA zone id ("Europe/Berlin") and an ICU locale
// id ("de_DE"). An unknown zone id behaves as UTC.
std::unique_ptr<LocalCalendar> makeIcuCalendar(const std::string& zoneId = {},
                                               const std::string& localeId = {});

}  // namespace zarnivel
