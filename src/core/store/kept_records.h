#pragma once

#include <functional>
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
// instead, unless `mayRaise` says that held record is not to be changed (a
// record of this computer's logs, which another computer's never changes).
// Returns the keys added; `changed` tells whether `records` changed at all.
std::vector<std::string> joinKept(
    std::vector<UsageRecord>& records, std::vector<UsageRecord> kept, bool& changed,
    const std::function<bool(const UsageRecord& held)>& mayRaise = nullptr);

// Before `fresh` joins `records`: each fresh record whose key is in `keptKeys`
// replaces the kept record of that key in `records`, taking its larger
// counts (unless `raise` is false: another computer's record is replaced
// whole); the key leaves `keptKeys`. Does nothing when `keptKeys` is empty.
void replaceKept(std::vector<UsageRecord>& records, std::vector<UsageRecord>& fresh,
                 std::unordered_set<std::string>& keptKeys, bool raise = true);

}  // namespace zarnivel
