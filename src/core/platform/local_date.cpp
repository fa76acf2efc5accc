#include "core/platform/local_date.h"

#include <string>

#include "core/platform/iso_date.h"

namespace zarnivel {

namespace {

constexpr double kDay = 86400;

}  // namespace

Instant startOfLocalDate(const LocalCalendar& calendar, CivilDate date) {
  const std::string wanted = isoDateText(date);
  // Noon UTC of the date lies within a day of it in every zone (offsets run
  // from -12 to +14 hours); walk a day at a time towards it.
  Instant guess = static_cast<double>(daysFromCivil(date)) * kDay + kDay / 2;
  int direction = 0;
  for (int step = 0; step < 4; ++step) {
    const Instant start = calendar.startOfDay(guess);
    const std::string found = calendar.dayText(start);
    if (found == wanted) return start;
    // Day texts of four-digit years compare as the dates do.
    const int next = found < wanted ? 1 : -1;
    // Passed over: the date does not exist here; the day after it does.
    if (direction == 1 && next == -1) return start;
    if (direction == -1 && next == 1) return startOfNextDay(calendar, start);
    direction = next;
    guess += direction * kDay;
  }
  return calendar.startOfDay(guess);
}

Instant startOfNextDay(const LocalCalendar& calendar, Instant t) {
  // A local day lasts at most 26 hours and at least 22 in every zone's
  // history, so 26 hours after its start lies in the next day.
  return calendar.startOfDay(calendar.startOfDay(t) + 26 * 3600.0);
}

}  // namespace zarnivel
