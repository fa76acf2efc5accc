#pragma once

#include <string>

#include "core/limits/limit_reading.h"
#include "core/platform/calendar.h"
#include "core/platform/instant.h"

// The texts that show the user which readings of Claude Code are in use.
// Percentages are whole (rounded); a period without a reading is left out.
namespace zarnivel::limits_text {

// The report's line, local time on the 24-hour clock of the newest seenAt:
// "Limits from Claude Code at 10:42: window 42%, week 15%". Empty without
// readings.
std::string reportLine(const CurrentLimits& limits, const LocalCalendar& calendar);

// The settings' line, with the age of the newest seenAt at `now`:
// "From Claude Code, 4 minutes ago: session 42 %, week 15 %". Empty without
// readings.
std::string sourceLine(const CurrentLimits& limits, Instant now);

// "just now" under a minute (or ahead of now), "1 minute ago", "N minutes
// ago", "1 hour ago", "N hours ago", "1 day ago", "N days ago".
std::string ageText(double seconds);

}  // namespace zarnivel::limits_text
