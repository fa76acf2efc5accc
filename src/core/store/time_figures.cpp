/*
 * Computes time figures over records sorted oldest first, using binary searches to find where each
 * range starts. The Store wrappers feed those functions the store's records, clock, calendar and
 * settings. Wherever an official limit reading is present, the store takes the window or week from
 * it, using the records or settings only as a fallback. Each cost runs from a start to the end of
 * the list, so records dated in the future count.
 */
#include "core/store/time_figures.h"

#include <algorithm>

namespace zarnivel::figures {

namespace {

// Five hours, the length of one usage window.
constexpr double kWindowSeconds = 5 * kSecondsPerHour;
// Thirty minutes; burnPerHour doubles the cost over this span to turn it into an hourly rate.
constexpr double kBurnSeconds = 1800;

// First record dated at or after t.
const UsageRecord* firstAtOrAfter(std::span<const UsageRecord> sorted, Instant t) {
  // Needs the records sorted by date; returns the end pointer when every record is earlier than t.
  return std::lower_bound(sorted.data(), sorted.data() + sorted.size(), t,
                          [](const UsageRecord& r, Instant v) { return r.date < v; });
}

// First record dated strictly after t.
const UsageRecord* firstAfter(const UsageRecord* begin, const UsageRecord* end, Instant t) {
  return std::upper_bound(begin, end, t,
                          [](Instant v, const UsageRecord& r) { return v < r.date; });
}

Window windowOpenedBy(Instant date, const LocalCalendar& calendar) {
  // Starts at the local hour that contains the date, which in a half-hour zone lies at :30 UTC;
  // without such an hour the date itself is the start.
  Instant start = calendar.startOfHour(date).value_or(date);
  return {start, start + kWindowSeconds};
}

}  // namespace

std::span<const UsageRecord> records(std::span<const UsageRecord> sorted, Instant from,
                                     Instant to) {
  const UsageRecord* first = firstAtOrAfter(sorted, from);
  const UsageRecord* last = firstAtOrAfter(sorted, to);
  // A `to` earlier than `from` would put last before first; clamping yields an empty span instead
  // of a negative length. Example: from 3 to 1 is empty.
  if (last < first) last = first;
  return {first, static_cast<size_t>(last - first)};
}

double costSince(std::span<const UsageRecord> sorted, Instant from) {
  double sum = 0;
  // Runs to the end of the list, so records dated after now are included.
  for (const UsageRecord* r = firstAtOrAfter(sorted, from); r != sorted.data() + sorted.size(); ++r)
    sum += r->cost;
  return sum;
}

// Equivalent to walking every record: after the oldest record has opened the
// first window, every record up to the cut-off is skipped, and within the rest
// only a record at or after the open window's end changes anything, so the walk
// can jump straight to the next such record.
std::optional<Window> currentWindow(std::span<const UsageRecord> sorted, Instant now,
                                    const LocalCalendar& calendar) {
  if (sorted.empty()) return std::nullopt;
  const UsageRecord* end = sorted.data() + sorted.size();
  Window window = windowOpenedBy(sorted.front().date, calendar);
  // Searches from the second record, past the one that opened the first window, and skips each
  // record at or before now minus 24 hours. A record exactly 24 hours old is skipped.
  const UsageRecord* next = firstAfter(sorted.data() + 1, end, now - kSecondsPerDay);
  for (;;) {
    next = std::lower_bound(next, end, window.end,
                            [](const UsageRecord& r, Instant v) { return r.date < v; });
    if (next == end) break;
    window = windowOpenedBy(next->date, calendar);
    // Moves past the record that opened the new window. That record lies inside its own window, so
    // the next search can start after it.
    ++next;
  }
  // A window that ends exactly at now counts as over. Example: a record at 9:10 opens 9:00 to
  // 14:00, so at 14:00 there is no window.
  if (window.end > now) return window;
  return std::nullopt;
}

double windowCost(std::span<const UsageRecord> sorted, const std::optional<Window>& window) {
  // Sums from the window's start to the end of the list, not only to the window's end.
  return window ? costSince(sorted, window->start) : 0;
}

Instant weekStart(Instant now, int64_t weekday, int64_t hour, const LocalCalendar& calendar) {
  Instant rolling = now - kSecondsPerWeek;
  // Weekday 1 is Sunday. Out-of-range values, and a calendar without the requested hour, give the
  // rolling week of now minus seven days.
  if (weekday < 1) return rolling;
  if (weekday > 7 || hour < 0 || hour > 23) return rolling;
  return calendar.previousWeekdayHour(now, static_cast<int>(weekday), static_cast<int>(hour))
      .value_or(rolling);
}

double burnPerHour(std::span<const UsageRecord> sorted, Instant now) {
  // Example: records of 0.5 and 4 within the last 30 minutes give 4.5 × 2 = 9 per hour.
  return costSince(sorted, now - kBurnSeconds) * 2;
}

std::optional<Instant> windowRunsOutAt(std::optional<double> budget,
                                       const std::optional<Window>& window, double windowCost,
                                       double burnPerHour, Instant now) {
  // A rate of zero or NaN fails the positive test, so there is no estimate.
  if (!budget || !window || !(burnPerHour > 0)) return std::nullopt;
  double remaining = *budget - windowCost;
  if (remaining <= 0) return now;
  // Example: a budget of 10, a cost of 4 and a rate of 3 per hour leave 6, which lasts 2 hours
  // after now.
  Instant t = now + remaining / burnPerHour * kSecondsPerHour;
  // Must be strictly before the end; an estimate landing exactly on the window's end returns
  // absent.
  if (t < window->end) return t;
  return std::nullopt;
}

}  // namespace zarnivel::figures

namespace zarnivel {

std::span<const UsageRecord> Store::records(Instant from, Instant to) const {
  return figures::records(records_, from, to);
}

double Store::todayCost() const {
  return figures::costSince(records_, env_.calendar.startOfDay(env_.clock.now()));
}

std::optional<Window> Store::currentWindowAt(Instant now) const {
  // An official window reading wins. The window ends at its reset time and starts one window
  // period earlier.
  if (const CurrentLimits official = limits(); official.window) {
    const Instant end = official.window->resetsAt;
    return Window{end - limitPeriodLength(LimitPeriod::Window), end};
  }
  // Without a reading, the window is chained from the records at the given instant.
  return figures::currentWindow(records_, now, env_.calendar);
}

std::optional<Window> Store::currentWindow() const {
  // Reads the clock itself, whereas takeFigures passes its own instant to currentWindowAt.
  return currentWindowAt(env_.clock.now());
}

double Store::windowCost() const {
  return figures::windowCost(records_, currentWindow());
}

std::pair<Instant, WeekSource> Store::weekAt(Instant now, const CurrentLimits& official) const {
  // With an official reading, the week ends at its reset time and so starts one week period
  // earlier.
  if (official.week)
    return {official.week->resetsAt - limitPeriodLength(LimitPeriod::Week), WeekSource::ClaudeCode};
  // A weekday outside 1…7 or an hour outside 0…23 (only from a hand-edited
  // file), or a calendar without such an hour, gives the rolling week.
  const int64_t weekday = settings_.weeklyResetWeekday;
  const int64_t hour = settings_.weeklyResetHour;
  // Gives the same start figures::weekStart gives for these settings, together with which rule
  // chose it.
  if (weekday >= 1 && weekday <= 7 && hour >= 0 && hour <= 23) {
    if (const std::optional<Instant> start = env_.calendar.previousWeekdayHour(
            now, static_cast<int>(weekday), static_cast<int>(hour)))
      return {*start, WeekSource::ResetDay};
  }
  return {now - kSecondsPerWeek, WeekSource::Rolling};
}

WeekSource Store::weekSource() const {
  // weekSource and weekStart each read the clock and the limits on their own call; takeFigures
  // takes both from a single weekAt call.
  return weekAt(env_.clock.now(), limits()).second;
}

Instant Store::weekStart() const {
  return weekAt(env_.clock.now(), limits()).first;
}

double Store::weekCost() const {
  return figures::costSince(records_, weekStart());
}

double Store::burnPerHour() const {
  return figures::burnPerHour(records_, env_.clock.now());
}

std::optional<Instant> Store::windowRunsOutAt() const {
  if (!settings_.windowBudget) return std::nullopt;
  // One reading of the clock, so the window and the rate describe the same moment.
  Instant now = env_.clock.now();
  std::optional<Window> window = currentWindowAt(now);
  return figures::windowRunsOutAt(settings_.windowBudget, window,
                                  figures::windowCost(records_, window),
                                  figures::burnPerHour(records_, now), now);
}

}  // namespace zarnivel
