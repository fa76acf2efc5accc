#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace zarnivel {

// Puts `items` in the order a sort of `order` gave: afterwards items[k] is the
// item that stood at position(order[k]). Each item is moved once, in place
// along the permutation's cycles, with no second list of items; for large
// items sorted through small (key, position) entries. `position` returns a
// reference to an entry's position, which is used up (each placed entry ends
// pointing at itself).
template <typename Item, typename Entry, typename Position>
void moveIntoOrder(std::vector<Item>& items, std::vector<Entry>& order, Position position) {
  for (size_t start = 0; start < order.size(); ++start) {
    if (static_cast<size_t>(position(order[start])) == start) continue;
    Item held = std::move(items[start]);
    size_t k = start;
    for (;;) {
      auto& at = position(order[k]);
      const auto from = static_cast<size_t>(at);
      at = static_cast<std::remove_reference_t<decltype(at)>>(k);
      if (from == start) {
        items[k] = std::move(held);
        break;
      }
      items[k] = std::move(items[from]);
      k = from;
    }
  }
}

}  // namespace zarnivel
