#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zarnivel {

// Sorts `entries` by the number `order` gives each (a uint64_t), stably:
// eleven bits a pass, from the lowest, skipping a digit every entry shares
// (the highest, mostly). For many small entries, where it reads each a few
// times instead of the twenty or so a comparison sort of 100,000 needs.
template <typename Entry, typename Order>
void radixSort(std::vector<Entry>& entries, Order order) {
  constexpr unsigned kBits = 11;
  constexpr size_t kDigits = size_t{1} << kBits;
  constexpr unsigned kPasses = (64 + kBits - 1) / kBits;
  if (entries.size() < 2) return;
  std::vector<uint32_t> counts(kPasses * kDigits, 0);
  for (const Entry& e : entries) {
    const uint64_t value = order(e);
    for (unsigned p = 0; p < kPasses; ++p)
      ++counts[p * kDigits + (value >> (p * kBits) & (kDigits - 1))];
  }
  std::vector<Entry> other(entries.size());
  for (unsigned p = 0; p < kPasses; ++p) {
    uint32_t* count = &counts[p * kDigits];
    if (std::find(count, count + kDigits, static_cast<uint32_t>(entries.size())) != count + kDigits)
      continue;
    uint32_t next = 0;
    for (size_t d = 0; d < kDigits; ++d)
      next += std::exchange(count[d], next);
    for (const Entry& e : entries)
      other[count[order(e) >> (p * kBits) & (kDigits - 1)]++] = e;
    entries.swap(other);
  }
}

}  // namespace zarnivel
