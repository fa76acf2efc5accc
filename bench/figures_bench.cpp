// zarnivel_figures_bench: the cost of every figure the panel shows, computed
// from a store holding a large record set (500,000 records by default).
//
//   zarnivel_figures_bench [--records N] [--rounds N] [--home DIR]
//
// The records come from a generated log folder below <home>/.claude/projects
// (default home: /tmp/zarnivel-figures-<N>), written on the first run and
// reused afterwards. The clock stands at the generator's "now", the calendar is
// America/New_York with en_US, the week resetting on Thursdays at 17:00.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/calendar.h"
#include "core/platform/clock.h"
#include "core/platform/notifier.h"
#include "core/platform/paths.h"
#include "core/platform/scheduler.h"
#include "core/store/grouping.h"
#include "core/store/passive_world.h"
#include "core/store/store.h"
#include "log_generator.h"
#include "sample_clients.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Figure {
  const char* name;
  std::function<double()> compute;  // returns something to keep the work alive
  std::vector<double> micros;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int usage() {
  std::fprintf(stderr, "usage: zarnivel_figures_bench [--records N] [--rounds N] [--home DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t recordCount = 500'000;
  int rounds = 30;
  std::string home;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--records")
      recordCount = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--rounds")
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--home")
      home = argv[++i];
    else
      return usage();
  }
  if (home.empty()) home = "/tmp/zarnivel-figures-" + std::to_string(recordCount);

  zarnivel::Paths paths;
  paths.home = home;
  paths.settingsFolder = home + "/settings";
  const std::string root = paths.logRoot();
  const std::string stamp = home + "/generated.txt";

  zarnivel::loggen::Options options;
  options.profile = zarnivel::loggen::Profile::Lean;
  options.maxRecords = recordCount;
  options.totalBytes = recordCount * 2000;  // the record cap ends generation first
  options.files = std::max<uint64_t>(1, recordCount / 500);
  options.seed = 42;
  if (!std::filesystem::exists(stamp)) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    auto start = SteadyClock::now();
    std::string error;
    auto stats = zarnivel::loggen::generate(root, options, error);
    if (!stats) {
      std::fprintf(stderr, "zarnivel_figures_bench: %s\n", error.c_str());
      return 1;
    }
    std::ofstream(stamp) << zarnivel::loggen::formatStats(*stats);
    std::printf("generated %llu records in %llu files (%.0f MB) in %.1f s\n",
                static_cast<unsigned long long>(stats->billedMessages),
                static_cast<unsigned long long>(stats->files),
                static_cast<double>(stats->bytes) / 1e6,
                std::chrono::duration<double>(SteadyClock::now() - start).count());
  }

  zarnivel::FakeClock clock(static_cast<double>(options.now));
  auto calendar = zarnivel::makeIcuCalendar("America/New_York", "en_US");
  zarnivel::PassiveWorld world(clock, *calendar, paths);
  zarnivel::Store& store = world.store();

  auto start = SteadyClock::now();
  store.scanNow();
  std::printf("records %zu (scan %.2f s)\n", store.records().size(),
              std::chrono::duration<double>(SteadyClock::now() - start).count());

  // Stand one minute after the newest record, so the current window is live.
  zarnivel::Instant newest = 0;
  for (const auto& r : store.records())
    newest = std::max(newest, r.date);
  if (newest > 0) clock.set(newest + 60);

  // Client rules, so that grouping by client matches paths.
  zarnivel::Settings settings = store.settings();
  settings.clientRules = zarnivel::bench::sampleClientRules();
  // A weekly reset on Thursday at 17:00, so the week start is a calendar search.
  settings.weeklyResetWeekday = 5;
  settings.weeklyResetHour = 17;
  settings.windowBudget = 40.0;
  settings.weeklyBudget = 400.0;
  store.setSettings(settings);

  const zarnivel::Instant now = clock.now();
  const zarnivel::Instant monthStart = calendar->startOfMonth(now);
  std::vector<Figure> figures = {
      {"todayCost", [&] { return store.todayCost(); }, {}},
      {"currentWindow",
       [&] { return store.currentWindow() ? store.currentWindow()->start : 0; },
       {}},
      {"windowCost", [&] { return store.windowCost(); }, {}},
      {"weekStart", [&] { return store.weekStart(); }, {}},
      {"weekCost", [&] { return store.weekCost(); }, {}},
      {"burnPerHour", [&] { return store.burnPerHour(); }, {}},
      {"windowRunsOutAt", [&] { return store.windowRunsOutAt().value_or(0); }, {}},
      {"topPrompts(weekStart,5)",
       [&] {
         auto top = store.topPrompts(store.weekStart(), 5);
         return top.empty() ? 0.0 : top.front().cost;
       },
       {}},
      {"clients(month)",
       [&] {
         auto buckets = zarnivel::grouping::byClient(
             store.records(monthStart, zarnivel::kFarFuture), store.settings().clientRules);
         return buckets.empty() ? 0.0 : buckets.front().cost;
       },
       {}},
      {"costIfModel(sonnet-5-5,week)",
       [&] {
         return zarnivel::Store::costIfModel(
             "claude-sonnet-5-5", store.records(store.weekStart(), zarnivel::kFarFuture));
       },
       {}},
  };

  std::vector<double> totals;
  volatile double sink = 0;
  for (int round = 0; round < rounds; ++round) {
    auto roundStart = SteadyClock::now();
    for (Figure& f : figures) {
      auto t = SteadyClock::now();
      sink = sink + f.compute();
      f.micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t).count());
    }
    totals.push_back(
        std::chrono::duration<double, std::milli>(SteadyClock::now() - roundStart).count());
  }

  // The same client totals through the public per-record rule, for comparison;
  // not part of the total.
  std::vector<double> naive;
  for (int round = 0; round < std::min(rounds, 5); ++round) {
    auto t = SteadyClock::now();
    auto buckets = zarnivel::Store::group(
        store.records(monthStart, zarnivel::kFarFuture),
        [&](const zarnivel::UsageRecord& r) { return store.client(r.project); });
    sink = sink + (buckets.empty() ? 0.0 : buckets.front().cost);
    naive.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t).count());
  }

  std::printf("%-32s %12s %12s\n", "figure", "median_us", "max_us");
  for (const Figure& f : figures)
    std::printf("%-32s %12.1f %12.1f\n", f.name, median(f.micros),
                *std::max_element(f.micros.begin(), f.micros.end()));
  std::printf("%-32s %12.1f %12s\n", "(Store::group by Store::client)", median(naive), "-");
  std::printf("total_ms_median %.3f\n", median(totals));
  std::printf("total_ms_max %.3f\n", *std::max_element(totals.begin(), totals.end()));
  std::printf("values today %.2f week %.2f window %.2f\n", store.todayCost(), store.weekCost(),
              store.windowCost());
  return 0;
}
