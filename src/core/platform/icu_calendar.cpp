#include "core/platform/calendar.h"

// Placeholder until the ICU calendar lands.
namespace zarnivel {
namespace {
class PlaceholderCalendar final : public LocalCalendar {
 public:
  Instant startOfDay(Instant t) const override { return t; }
  std::optional<Instant> startOfHour(Instant t) const override { return t; }
  Instant startOfMonth(Instant t) const override { return t; }
  Instant addMonths(Instant t, int) const override { return t; }
  std::optional<Instant> previousWeekdayHour(Instant, int, int) const override {
    return std::nullopt;
  }
  std::string dayText(Instant) const override { return {}; }
  std::string shortTime(Instant) const override { return {}; }
  std::string abbreviatedDateTime(Instant) const override { return {}; }
  std::string weekdayName(int) const override { return {}; }
  std::string monthAndYear(Instant) const override { return {}; }
};
}  // namespace
std::unique_ptr<LocalCalendar> makeIcuCalendar(const std::string&, const std::string&) {
  return std::make_unique<PlaceholderCalendar>();
}
}  // namespace zarnivel
