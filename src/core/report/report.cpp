#include "core/report/report.h"

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/figures/figure_text.h"
#include "core/limits/limits_text.h"
#include "core/platform/calendar.h"
#include "core/platform/civil_date.h"
#include "core/platform/clock.h"
#include "core/platform/unicode.h"
#include "core/records/money.h"
#include "core/report/empty_state.h"
#include "core/report/one_shot.h"
#include "core/report/terminal_text.h"
#include "core/store/grouping.h"
#include "core/store/passive_world.h"

namespace zarnivel::Report {

namespace {

constexpr size_t kListedGroups = 6;
constexpr size_t kPromptCharacters = 80;

std::string oneDecimal(double value) {
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (error != std::errc()) return "0.0";
  return std::string(buffer, end);
}

// Proleptic Gregorian date of a count of days since 1970-01-01.
void writeBuckets(std::ostream& out, const std::vector<Bucket>& buckets) {
  for (const Bucket& bucket : buckets)
    out << "  " << printable(bucket.id) << ": " << money(bucket.cost) << '\n';
}

}  // namespace

std::string windowText(const std::optional<Window>& window) {
  if (!window) return "none";
  // Only an instant without a calendar date (not a number, or hundreds of
  // millennia away) has no text; no record can open such a window.
  const double whole = std::floor(window->end);
  if (!(std::fabs(whole) < 1e13)) return "none";
  const auto seconds = static_cast<int64_t>(whole);
  int64_t days = seconds / 86400;
  int64_t ofDay = seconds % 86400;
  if (ofDay < 0) {
    ofDay += 86400;
    --days;
  }
  const CivilDate date = civilFromDays(days);
  char text[64];
  std::snprintf(text, sizeof text, "ends %04lld-%02u-%02u %02d:%02d:%02d +0000",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
                static_cast<int>(ofDay % 60));
  return text;
}

namespace {

// Scans with `store` and writes the report; `started` is when the run began.
void report(std::ostream& out, Store& store, const Clock& clock, Instant started,
            bool rescan) {
  store.scanNow(rescan);

  const std::vector<UsageRecord>& all = store.records();
  const Store::Kept kept = store.keptFromLedger();
  const Store::Kept shared = store.fromOtherComputers();
  double allTime = 0;
  for (const UsageRecord& record : all)
    allTime += record.cost;
  const Figures& f = store.figures();
  const LocalCalendar& calendar = store.environment().calendar;
  const std::span<const UsageRecord> week = store.records(f.weekStart, kFarFuture);

  out << "Scanned " << std::to_string(all.size() - kept.count - shared.count)
      << " unique requests in " << oneDecimal(clock.now() - started) << "s; skipped "
      << std::to_string(store.scanner().duplicateLines()) << " duplicate log lines\n";
  out << "All time " << money(allTime) << "  today " << money(f.todayCost) << "  week "
      << money(f.weekCost) << "  window " << money(f.windowCost) << ' ' << windowText(f.window)
      << '\n';

  out << "By model:\n";
  writeBuckets(out, grouping::byModel(all, kListedGroups));
  out << "Top projects this week:\n";
  writeBuckets(out, grouping::byProjectFolder(week, kListedGroups));
  out << "Top prompts this week:\n";
  for (const FigureRow& row : f.topPrompts)
    out << "  " << money(row.cost) << "  "
        << unicode::graphemePrefix(printable(row.name), kPromptCharacters) << '\n';
  out << "Week on Sonnet 5.5 would be " << money(f.whatIf ? f.whatIf->cost : 0) << '\n';
  if (kept.count > 0) {
    out << "Kept from deleted logs: " << std::to_string(kept.count) << " requests, "
        << money(kept.cost) << '\n';
  }
  if (shared.count > 0) {
    out << "From other computers: " << std::to_string(shared.count) << " requests, "
        << money(shared.cost) << '\n';
  }
  // A week with a reset names it (a rolling week is the last seven days).
  if (f.weekResetsAt) out << weekReportLine(f, calendar) << '\n';
  if (!f.limits.empty()) out << limits_text::reportLine(f.limits, calendar) << '\n';
  // Nothing found says where it was looked for.
  if (const std::string empty = emptyStateLine(store); !empty.empty()) out << empty << '\n';
}

}  // namespace

void run(std::ostream& out, StoreEnvironment env) {
  run(out, std::cerr, std::move(env));
}

void run(std::ostream& out, std::ostream& err, StoreEnvironment env, bool rescan) {
  const Instant started = env.clock.now();
  Store store(StoreMode::Passive, env);
  report(out, store, env.clock, started, rescan);
  store.saveHistory();
  one_shot::tellLedgerProblem(err, store);
}

void run(bool rescan) {
  // A reader that stops reading early (`zarnivel --report | head -1`) must not
  // kill the process: writes to the closed pipe then fail, the stream goes bad
  // and ignores the rest, and the program still ends with status 0.
  std::signal(SIGPIPE, SIG_IGN);
  const Clock& clock = SystemClock::instance();
  const Instant started = clock.now();
  // The process ends as soon as the report is written: the process's world
  // leaves the store to the exit.
  Store& store = PassiveWorld::process().store();
  report(std::cout, store, clock, started, rescan);
  std::cout.flush();
  // The figures are out; the ledger is written after them.
  store.saveHistory();
  one_shot::tellLedgerProblem(std::cerr, store);
}

}  // namespace zarnivel::Report
