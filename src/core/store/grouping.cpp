#include "core/store/store.h"

// Placeholder until grouping lands.
namespace zarnivel {
std::vector<Bucket> Store::group(std::span<const UsageRecord>, const KeyRule&) {
  return {};
}
std::string Store::client(std::string_view) const {
  return "Unassigned";
}
std::vector<Bucket> Store::topPrompts(Instant, size_t) const {
  return {};
}
double Store::costIfModel(std::string_view, std::span<const UsageRecord>) {
  return 0;
}
}  // namespace zarnivel
