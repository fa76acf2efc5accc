#include <algorithm>
#include <utility>

#include "core/limits/limits_file.h"
#include "core/store/store.h"

// The store's side of Claude Code's limit readings: reading them when their
// files change, the official periods they give, and calibration from them.

namespace zarnivel {

namespace {

constexpr double kLowestCalibratingPercent = 5;

}  // namespace

void Store::readLimits() {
  bool changed = false;
  std::vector<claude_cache::FileStamp> stamps = claude_cache::stamps(env_.paths);
  if (stamps != cacheStamps_) {
    std::vector<LimitReading> fresh = claude_cache::read(env_.paths);
    changed = fresh != cacheReadings_;
    cacheReadings_ = std::move(fresh);
    cacheStamps_ = std::move(stamps);
  }
  const std::string feedPath = limits_file::path(env_.paths);
  std::optional<claude_cache::FileStamp> feedStamp =
      feedPath.empty() ? std::nullopt : claude_cache::stampOf(feedPath);
  if (feedStamp != feedStamp_) {
    std::vector<LimitReading> fresh = limits_file::read(feedPath);
    changed = changed || fresh != feedReadings_;
    feedReadings_ = std::move(fresh);
    feedStamp_ = std::move(feedStamp);
  }
  if (!changed) return;
  signal();
  calibrateFromLimits();
}

CurrentLimits Store::limits() const {
  if (!settings_.calibrateFromClaudeCode) return {};
  const Instant now = env_.clock.now();
  std::vector<LimitReading> all = cacheReadings_;
  all.insert(all.end(), feedReadings_.begin(), feedReadings_.end());
  // A reading cannot have been taken later than now: one stamped ahead (a
  // clock set wrong, a forged file) is dated now, so that it never outranks
  // the true readings that follow it.
  for (LimitReading& reading : all) {
    reading.takenAt = std::min(reading.takenAt, now);
    reading.seenAt = std::min(reading.seenAt, now);
  }
  return currentLimits(all, now);
}

void Store::calibrateFromLimits() {
  if (records_.empty()) return;
  const CurrentLimits current = limits();
  if (current.empty()) return;
  const Instant now = env_.clock.now();
  Settings changed = settings_;
  bool any = false;
  auto calibrate = [&](const std::optional<LimitReading>& reading, std::optional<double>& budget,
                       std::optional<double>& calibratedAt) {
    if (!reading) return;
    // A budget is replaced by a newer reading only; a calibration dated in
    // the future (stored before readings were dated at most now) is no
    // newer than any of them.
    if (calibratedAt && *calibratedAt <= now && !(reading->takenAt > *calibratedAt)) return;
    // Whole percents below this say too little about the limit; the budget
    // stays as it is.
    if (reading->percent < kLowestCalibratingPercent) return;
    double cost = 0;
    for (const UsageRecord& record :
         records(reading->resetsAt - limitPeriodLength(reading->period), reading->takenAt))
      cost += record.cost;
    // Usage elsewhere (claude.ai, another computer) with nothing local gives
    // no limit at all; keep the one there is.
    if (!(cost > 0)) return;
    budget = cost / (reading->percent / 100);
    calibratedAt = reading->takenAt;
    any = true;
  };
  calibrate(current.window, changed.windowBudget, changed.windowCalibratedAt);
  calibrate(current.week, changed.weeklyBudget, changed.weeklyCalibratedAt);
  if (any) setSettings(std::move(changed));
}

}  // namespace zarnivel
