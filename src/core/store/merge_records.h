#pragma once

#include <vector>

#include "core/records/usage_record.h"

namespace zarnivel {

// Merges `fresh` into `records`, which must already be sorted by date, oldest
// first. The result is exactly what appending `fresh` and then sorting the
// whole list stably by date would give: ascending dates, and among equal dates
// every record already held before the new ones, each part in its own order.
// Never copies the held records; only the tail that the new records reach into
// is moved.
void mergeByDate(std::vector<UsageRecord>& records, std::vector<UsageRecord> fresh);

// Sorts `records` by date, oldest first, keeping the given order among equal
// dates (a stable sort).
void sortByDate(std::vector<UsageRecord>& records);

// Gives back what `records` holds beyond some room to grow: a list kept for
// long after a first scan (grown by doubling) would otherwise carry up to as
// much again in unused capacity. Keeps a small share of room, so the next
// records appended seldom move the list.
void trimSpareRoom(std::vector<UsageRecord>& records);

}  // namespace zarnivel
