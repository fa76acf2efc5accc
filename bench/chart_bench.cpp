// zarnivel_chart_bench: the Clients window's daily chart over one month of
// many requests. Prints the median and largest time of
//   - the figures alone (dailyCostsByClient over the month's records),
//   - the chart built (DailyChart::showMonth, figures and Qt Charts objects),
//     then laid out, then painted,
//   - the whole Clients & export window opened: built, shown, laid out and
//     painted,
// each for --chart-records (default 100,000) and --window-records (default
// 500,000) requests, all dated in December 2026 (New York) so that one month
// holds every record. Run with QT_QPA_PLATFORM=offscreen.
//
//   zarnivel_chart_bench [--chart-records N] [--window-records N] [--rounds N]
//
// The logs are generated once per record count into /tmp/zarnivel-chart-<N>
// and reused; eight client rules match the generated projects.

#include <time.h>

#include <QApplication>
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
#include "core/platform/paths.h"
#include "core/store/daily_costs.h"
#include "core/store/passive_world.h"
#include "core/store/store.h"
#include "log_generator.h"
#include "sample_clients.h"
#include "ui/windows/clients_window.h"
#include "ui/windows/daily_chart.h"
#include "ui/windows/save_dialog.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// 2026-12-31T23:00:00-05:00: with 29 days before it, every record falls in December.
constexpr int64_t kNow = 1'798'776'000;

class NoDialog final : public zarnivel::ui::SaveDialog {
 public:
  std::optional<QString> chooseCsvPath(QWidget*, const QString&) override { return std::nullopt; }
};

double millisSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// This thread's processor time in milliseconds: unlike the wall time, not
// stretched by other processes on a busy machine.
double cpuMillis() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Wall and processor times of one measure over several rounds.
struct Times {
  std::vector<double> wall, cpu;
  void add(SteadyClock::time_point start, double cpuStart) {
    wall.push_back(millisSince(start));
    cpu.push_back(cpuMillis() - cpuStart);
  }
};

void print(const char* what, uint64_t records, const Times& t) {
  std::printf("%-40s %9llu %10.2f %10.2f %10.2f\n", what, static_cast<unsigned long long>(records),
              median(t.wall), *std::max_element(t.wall.begin(), t.wall.end()), median(t.cpu));
}

// A store over generated logs of `count` requests, with the sample rules.
struct World {
  World(uint64_t count, zarnivel::LocalCalendar& calendar)
      : clock(static_cast<double>(kNow)),
        world(clock, calendar, paths(count)),
        store(world.store()) {
    store.scanNow();
    zarnivel::Settings settings;
    settings.clientRules = zarnivel::bench::sampleClientRules();
    settings.markupPercent = 15;
    store.setSettings(settings);
  }

  static zarnivel::Paths paths(uint64_t count) {
    zarnivel::Paths p;
    p.home = "/tmp/zarnivel-chart-" + std::to_string(count);
    p.settingsFolder = p.home + "/settings";
    p.dataFolder = p.home + "/data";
    const std::string stamp = p.home + "/generated.txt";
    if (!std::filesystem::exists(stamp)) {
      zarnivel::loggen::Options options;
      options.profile = zarnivel::loggen::Profile::Lean;
      options.maxRecords = count;
      options.totalBytes = count * 2000;
      options.files = std::max<uint64_t>(1, count / 500);
      options.seed = 42;
      options.now = kNow;
      options.days = 29;
      std::string error;
      auto stats = zarnivel::loggen::generate(p.logRoot(), options, error);
      if (!stats) {
        std::fprintf(stderr, "zarnivel_chart_bench: %s\n", error.c_str());
        std::exit(1);
      }
      std::ofstream(stamp) << zarnivel::loggen::formatStats(*stats);
    }
    return p;
  }

  zarnivel::FakeClock clock;
  zarnivel::PassiveWorld world;
  zarnivel::Store& store;
};

int usage() {
  std::fprintf(stderr,
               "usage: zarnivel_chart_bench [--chart-records N] [--window-records N] "
               "[--rounds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  uint64_t chartRecords = 100'000;
  uint64_t windowRecords = 500'000;
  int rounds = 20;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--chart-records") {
      chartRecords = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--window-records") {
      windowRecords = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--rounds") {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      return usage();
    }
  }

  auto calendar = zarnivel::makeIcuCalendar("America/New_York", "en_US");
  std::printf("%-40s %9s %10s %10s %10s\n", "measure", "records", "median_ms", "max_ms", "cpu_ms");
  for (uint64_t count : {chartRecords, windowRecords}) {
    World world(count, *calendar);
    const zarnivel::Store& store = world.store;
    const zarnivel::Instant month = static_cast<double>(kNow);
    const uint64_t inMonth =
        store.records(calendar->startOfMonth(month), zarnivel::startOfNextMonth(*calendar, month))
            .size();

    Times figures;
    for (int round = 0; round < rounds; ++round) {
      auto start = SteadyClock::now();
      const double cpu = cpuMillis();
      const zarnivel::DailyCosts costs = zarnivel::dailyCostsByClient(
          store.records(), store.settings().clientRules, month, kNow, *calendar);
      figures.add(start, cpu);
      if (costs.clients.empty()) std::printf("no clients?\n");
    }
    print("figures (dailyCostsByClient)", inMonth, figures);

    zarnivel::ui::DailyChart chart(store);
    chart.resize(680, 230);
    chart.show();
    QCoreApplication::processEvents();
    Times built, laidOut, painted;
    for (int round = 0; round < rounds; ++round) {
      auto start = SteadyClock::now();
      const double cpu = cpuMillis();
      chart.showMonth(month);
      built.add(start, cpu);
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      laidOut.add(start, cpu);
      chart.repaint();
      painted.add(start, cpu);
    }
    print("chart built (showMonth)", inMonth, built);
    print("chart built and laid out", inMonth, laidOut);
    print("chart built, laid out and painted", inMonth, painted);

    NoDialog dialog;
    Times constructed, opened, openedPainted;
    for (int round = 0; round < std::max(3, rounds / 2); ++round) {
      auto start = SteadyClock::now();
      const double cpu = cpuMillis();
      {
        zarnivel::ui::ClientsWindow window(world.store, dialog);
        constructed.add(start, cpu);
        window.show();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        opened.add(start, cpu);
        window.repaint();
        openedPainted.add(start, cpu);
      }
      QCoreApplication::processEvents();
    }
    print("window built", store.records().size(), constructed);
    print("window opened (built, shown, laid out)", store.records().size(), opened);
    print("window opened and painted", store.records().size(), openedPainted);
  }
  return 0;
}
