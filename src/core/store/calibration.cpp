#include "core/store/store.h"

// Placeholder until calibration lands.
namespace zarnivel {
void Store::calibrate(std::optional<double>, std::optional<double>) {}
std::optional<double> Store::windowFraction() const {
  return std::nullopt;
}
std::optional<double> Store::weekFraction() const {
  return std::nullopt;
}
}  // namespace zarnivel
