#include "core/store/merge_records.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zarnivel {

void mergeByDate(std::vector<UsageRecord>& records, std::vector<UsageRecord> fresh) {
  auto byDate = [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; };
  std::stable_sort(fresh.begin(), fresh.end(), byDate);
  if (records.empty()) {
    records = std::move(fresh);
    return;
  }
  if (fresh.empty()) return;
  const Instant earliest = fresh.front().date;
  const auto held = static_cast<std::ptrdiff_t>(records.size());
  // insert() grows the capacity geometrically, so a long-lived list is not
  // reallocated at every cycle.
  records.insert(records.end(), std::make_move_iterator(fresh.begin()),
                 std::make_move_iterator(fresh.end()));
  auto middle = records.begin() + held;
  // Held records dated at or before the earliest new one stay where they are;
  // usually that is all of them and nothing moves.
  auto first = std::upper_bound(records.begin(), middle, earliest,
                                [](Instant t, const UsageRecord& r) { return t < r.date; });
  if (first != middle) std::inplace_merge(first, middle, records.end(), byDate);
}

}  // namespace zarnivel
