#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "core/records/usage_record.h"

// Records kept by the usage ledger after their logs were deleted join the
// store's records: each key at most once, and the scan's version of a key
// always wins, taking the larger counts of the two versions (raiseCounts).
namespace zarnivel {

// Adds to `records` (sorted by date, oldest first) the records of `kept` whose
// key none of `records` has, in date order, after held records of the same
// date. A kept record whose key is held raises the held record's counts
// instead. Returns the keys added; `changed` tells whether `records` changed
// at all.
std::vector<std::string> joinKept(std::vector<UsageRecord>& records, std::vector<UsageRecord> kept,
                                  bool& changed);

// Before `fresh` joins `records`: each fresh record whose key is in `keptKeys`
// replaces the kept record of that key in `records`, taking its larger
// counts; the key leaves `keptKeys`. Does nothing when `keptKeys` is empty.
void replaceKept(std::vector<UsageRecord>& records, std::vector<UsageRecord>& fresh,
                 std::unordered_set<std::string>& keptKeys);

}  // namespace zarnivel
