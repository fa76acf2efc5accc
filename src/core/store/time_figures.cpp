#include "core/store/store.h"

// Placeholder until the time figures land.
namespace zarnivel {
std::span<const UsageRecord> Store::records(Instant, Instant) const {
  return {};
}
double Store::todayCost() const {
  return 0;
}
std::optional<Window> Store::currentWindow() const {
  return std::nullopt;
}
double Store::windowCost() const {
  return 0;
}
Instant Store::weekStart() const {
  return env_.clock.now() - kSecondsPerWeek;
}
double Store::weekCost() const {
  return 0;
}
double Store::burnPerHour() const {
  return 0;
}
std::optional<Instant> Store::windowRunsOutAt() const {
  return std::nullopt;
}
}  // namespace zarnivel
