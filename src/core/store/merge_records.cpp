#include "core/store/merge_records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/platform/move_into_order.h"
#include "core/platform/radix_sort.h"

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

namespace {

// The date's bits as a number that orders as the dates do.
uint64_t orderOf(Instant date) {
  date += 0.0;  // -0 sorts as 0 does
  uint64_t bits = 0;
  std::memcpy(&bits, &date, sizeof bits);
  return bits >> 63 != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

}  // namespace

// Sorting (date, position) pairs, a radix sort (stable, so positions order
// equal dates), and then moving every record once, in place along the
// permutation's cycles, costs far less time than moving the large records
// through the passes of a merge sort, and needs no second array.
void sortByDate(std::vector<UsageRecord>& records) {
  auto byDate = [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; };
  if (std::is_sorted(records.begin(), records.end(), byDate)) return;
  struct Entry {
    uint64_t order;
    size_t at;
  };
  std::vector<Entry> order(records.size());
  for (size_t i = 0; i < records.size(); ++i)
    order[i] = {orderOf(records[i].date), i};
  radixSort(order, [](const Entry& e) { return e.order; });
  moveIntoOrder(records, order, [](Entry& e) -> size_t& { return e.at; });
}

}  // namespace zarnivel
