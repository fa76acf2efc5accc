#include "core/store/store.h"

// Placeholder until alerts land.
namespace zarnivel {
void Store::checkAlerts() {}
void Store::fire(const std::string&, const std::string&, const std::string&) {}
}  // namespace zarnivel
