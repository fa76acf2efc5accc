#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/platform/calendar.h"
#include "core/platform/instant.h"
#include "core/records/usage_record.h"
#include "core/store/store.h"

// The store's time arithmetic over a list of records sorted by date, oldest
// first. Pure functions: they read only their arguments, keep nothing between
// calls and may run on any thread that may use `calendar`. Every range runs to
// the far future, so records dated ahead of the clock are always counted.
namespace zarnivel::figures {

// The records with from <= date < to, in the given order. O(log n).
std::span<const UsageRecord> records(std::span<const UsageRecord> sorted, Instant from, Instant to);

// Sum of `cost` over the records dated at or after `from`, added in order.
double costSince(std::span<const UsageRecord> sorted, Instant from);

// The 5-hour window running at `now`. The oldest record always opens the first
// window; other records not later than now - 24 h are passed over; a record at
// or after the open window's end opens the next one at the start of its local
// clock hour (its own date when the calendar gives no hour). The last window is
// current only when its end is strictly later than `now`.
std::optional<Window> currentWindow(std::span<const UsageRecord> sorted, Instant now,
                                    const LocalCalendar& calendar);

// Cost from the window's start onwards; 0 without a window.
double windowCost(std::span<const UsageRecord> sorted, const std::optional<Window>& window);

// Start of the plan's week: now - 7 days for a weekday below 1; otherwise the
// latest local `weekday` (1 = Sunday) at hour:00 before now, falling back to
// now - 7 days when there is none (including a weekday above 7 or an hour
// outside 0…23).
Instant weekStart(Instant now, int64_t weekday, int64_t hour, const LocalCalendar& calendar);

// Dollars per hour over the last 30 minutes (records from now - 1800 s onwards, doubled).
double burnPerHour(std::span<const UsageRecord> sorted, Instant now);

// When `budget` is used up at `burnPerHour`: absent without a budget, a window
// or a positive rate; `now` when nothing remains; otherwise the estimate if it
// falls strictly before the window's end.
std::optional<Instant> windowRunsOutAt(std::optional<double> budget,
                                       const std::optional<Window>& window, double windowCost,
                                       double burnPerHour, Instant now);

}  // namespace zarnivel::figures
