/*
 * Answers a bar's `--bar` request from the status file alone, without the store or a real
 * calendar. barFromStatusFile reads the file only while it is fresh and declines when the figures
 * would need a calendar. Otherwise it formats them with a calendar whose every answer is empty.
 */
#include "core/bar/quick_bar.h"

#include "core/bar/status_file.h"

namespace zarnivel {

namespace {

// Stands where formatBar takes a calendar, for figures that barNeedsCalendar
// says need none: never asked.
class UnusedCalendar final : public LocalCalendar {
 public:
  // Each method returns its input, no instant or empty text. None of these reach the output,
  // because formatBar is called only after barNeedsCalendar said no.
  Instant startOfDay(Instant t) const override { return t; }
  std::optional<Instant> startOfHour(Instant) const override { return std::nullopt; }
  Instant startOfMonth(Instant t) const override { return t; }
  Instant addMonths(Instant t, int) const override { return t; }
  std::optional<Instant> previousWeekdayHour(Instant, int, int) const override {
    return std::nullopt;
  }
  std::string dayText(Instant) const override { return {}; }
  std::string clockTime24(Instant) const override { return {}; }
  std::string shortTime(Instant) const override { return {}; }
  std::string abbreviatedDateTime(Instant) const override { return {}; }
  std::string weekdayName(int) const override { return {}; }
  std::string monthAndYear(Instant) const override { return {}; }
  std::string fullDate(Instant) const override { return {}; }
  std::string numericMonthAndYear(Instant) const override { return {}; }
};

}  // namespace

std::optional<BarOutput> barFromStatusFile(BarFormat format, const std::string& path, Instant now) {
  try {
    const std::optional<Figures> figures = readFreshStatusFile(path, now);
    // If either check fails, the full command answers instead.
    if (!figures || barNeedsCalendar(format, *figures)) return std::nullopt;
    return formatBar(format, *figures, UnusedCalendar());
  } catch (...) {  // allocation failure: the full command may yet answer
    return std::nullopt;
  }
}

}  // namespace zarnivel
