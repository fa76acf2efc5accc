/*
 * Turns one status line input into readings. The five_hour entry of rate_limits becomes a Window
 * reading and seven_day a Week one. Each is kept only when its percentage passes checkedPercent
 * and its reset parses.
 */
#include "core/limits/status_line_feed.h"

#include <nlohmann/json.hpp>

namespace zarnivel::status_line_feed {

namespace {

using nlohmann::json;

std::optional<Instant> resetOf(const json& value) {
  // A number is taken as epoch seconds as it is; a string goes to parseResetText.
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parseResetText(value.get_ref<const std::string&>());
  return std::nullopt;
}

void add(std::vector<LimitReading>& readings, const json& limits, const char* name,
         LimitPeriod period, Instant now) {
  auto entry = limits.find(name);
  if (entry == limits.end() || !entry->is_object()) return;
  auto used = entry->find("used_percentage");
  auto reset = entry->find("resets_at");
  // A missing or non-numeric percentage, or a missing reset, skips only this period.
  if (used == entry->end() || !used->is_number() || reset == entry->end()) return;
  std::optional<Instant> resetsAt = resetOf(*reset);
  if (!resetsAt) return;
  std::optional<double> percent = checkedPercent(used->get<double>(), *resetsAt);
  if (!percent) return;
  // takenAt and seenAt are both the caller's now.
  readings.push_back({period, *percent, *resetsAt, now, now, LimitSource::StatusLine});
}

}  // namespace

std::vector<LimitReading> parse(std::string_view input, Instant now) {
  try {
    json document = json::parse(input, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return {};
    auto limits = document.find("rate_limits");
    if (limits == document.end() || !limits->is_object()) return {};
    std::vector<LimitReading> readings;
    add(readings, *limits, "five_hour", LimitPeriod::Window, now);
    add(readings, *limits, "seven_day", LimitPeriod::Week, now);
    return readings;
  } catch (...) {  // allocation failure
    return {};
  }
}

}  // namespace zarnivel::status_line_feed
