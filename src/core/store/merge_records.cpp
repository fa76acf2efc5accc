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

void trimSpareRoom(std::vector<UsageRecord>& records) {
  const size_t room = records.size() / 32 + 1024;
  if (records.capacity() <= records.size() + 4 * room) return;
  std::vector<UsageRecord> trimmed;
  trimmed.reserve(records.size() + room);
  trimmed.insert(trimmed.end(), std::make_move_iterator(records.begin()),
                 std::make_move_iterator(records.end()));
  records.swap(trimmed);
}

// Sorting (date, position) pairs and then moving every record once, in place
// along the permutation's cycles, costs far less time than moving the large
// records through the passes of a merge sort, and needs no second array.
void sortByDate(std::vector<UsageRecord>& records) {
  auto byDate = [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; };
  if (std::is_sorted(records.begin(), records.end(), byDate)) return;
  std::vector<std::pair<Instant, size_t>> order;
  order.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i)
    order.emplace_back(records[i].date, i);
  std::sort(order.begin(), order.end());
  // order[k].second is where the record that belongs at k stands now; a
  // placed position is marked by pointing at itself.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start].second == start) continue;
    UsageRecord held = std::move(records[start]);
    size_t k = start;
    for (;;) {
      const size_t from = order[k].second;
      order[k].second = k;
      if (from == start) {
        records[k] = std::move(held);
        break;
      }
      records[k] = std::move(records[from]);
      k = from;
    }
  }
}

}  // namespace zarnivel
