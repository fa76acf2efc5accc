#pragma once

#include "core/platform/calendar.h"
#include "core/platform/civil_date.h"
#include "core/platform/instant.h"

// Calendar dates as instants of the user's local calendar: where a local day
// begins and where the next one does, exact across changes of daylight saving
// time (a day is 23, 24 or 25 hours long, or whatever the zone's rules say).
namespace zarnivel {

// The first instant of the local day `date` (see LocalCalendar::startOfDay).
// A date the zone skipped entirely (a zone that moved across the date line)
// gives the first instant of the next local day that exists.
Instant startOfLocalDate(const LocalCalendar& calendar, CivilDate date);

// The first instant of the local day after the one containing `t`.
Instant startOfNextDay(const LocalCalendar& calendar, Instant t);

}  // namespace zarnivel
