#pragma once

#include <string_view>
#include <vector>

#include "core/limits/limit_reading.h"
#include "core/platform/instant.h"

// The JSON object Claude Code pipes to the user's status line command at every
// render. Only its "rate_limits" member is read:
//
//   "rate_limits": {"five_hour": {"used_percentage": 42, "resets_at": 1774020000},
//                   "seven_day": {"used_percentage": 15, "resets_at": 1774540000}}
//
// (percent used as an integer or a float; the reset as epoch seconds, or as a
// text holding epoch seconds or an internet date-time). The member is absent
// for some accounts and builds and before a session's first reply.
namespace zarnivel::status_line_feed {

// The readings of one input, taken and seen at `now`: one per period whose
// entry has a checked percentage (checkedPercent) and a parsable reset.
// Empty for anything else, including text that is not JSON. Whether the reset
// lies ahead is left to the user of the readings. Never throws.
std::vector<LimitReading> parse(std::string_view input, Instant now);

}  // namespace zarnivel::status_line_feed
