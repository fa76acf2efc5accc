#include "core/store/store.h"

// Placeholder until the refresh cycle lands.
namespace zarnivel {
void Store::refresh() {}
void Store::applyScan(std::vector<UsageRecord>) {}
}  // namespace zarnivel
