#include "core/store/store.h"

namespace zarnivel {

namespace {

// Only a budget above zero gives a fraction; a zero budget (from a calibration
// at zero cost) would give no finite one and counts as uncalibrated.
bool calibrated(const std::optional<double>& budget) {
  return budget && *budget > 0;
}

}  // namespace

// Each step stands alone and stores the settings on its own, so a calibration
// of both budgets signals the observers and writes the file twice.
void Store::calibrate(std::optional<double> windowPercent, std::optional<double> weekPercent) {
  if (windowPercent && *windowPercent > 0) {
    Settings changed = settings_;
    changed.windowBudget = windowCost() / (*windowPercent / 100);
    changed.windowCalibratedAt = env_.clock.now();
    setSettings(std::move(changed));
  }
  if (weekPercent && *weekPercent > 0) {
    Settings changed = settings_;
    changed.weeklyBudget = weekCost() / (*weekPercent / 100);
    changed.weeklyCalibratedAt = env_.clock.now();
    setSettings(std::move(changed));
  }
}

std::optional<double> Store::windowFraction() const {
  if (!calibrated(settings_.windowBudget)) return std::nullopt;
  return windowCost() / *settings_.windowBudget;
}

std::optional<double> Store::weekFraction() const {
  if (!calibrated(settings_.weeklyBudget)) return std::nullopt;
  return weekCost() / *settings_.weeklyBudget;
}

}  // namespace zarnivel
