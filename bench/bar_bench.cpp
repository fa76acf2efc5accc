// zarnivel_bar_bench: the work of one `zarnivel --bar` inside the process, on
// both of its paths: with a fresh status file (read, decode, format) and without
// one (scan the logs, read and write the ledger, write the status file). The
// process start (loading the program's shared libraries) is not included; time
// the whole command with bench/bar_timing.py.
//
//   zarnivel_bar_bench <home> [rounds] [format]
//
// <home>/.claude/projects holds the logs. Settings, ledger and status file go to
// a temporary folder.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bar/bar_command.h"
#include "core/bar/status_file.h"
#include "core/store/passive_world.h"

namespace {

using namespace zarnivel;

double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Sample {
  double wallMs;
  double cpuMs;
};

void report(const char* name, std::vector<Sample> samples) {
  auto median = [&](auto field) {
    std::vector<double> values;
    for (const Sample& s : samples)
      values.push_back(field(s));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf("%-18s wall median %8.3f ms   CPU median %8.3f ms\n", name,
              median([](const Sample& s) { return s.wallMs; }),
              median([](const Sample& s) { return s.cpuMs; }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zarnivel_bar_bench <home> [rounds] [format]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const std::optional<BarFormat> format = parseBarFormat(argc > 3 ? argv[3] : "waybar");
  if (!format) return 2;
  const std::string work =
      (std::filesystem::temp_directory_path() / ("zarnivel-bar-bench-" + std::to_string(getpid())))
          .string();
  Paths paths;
  paths.home = argv[1];
  paths.settingsFolder = work + "/config";
  paths.dataFolder = work + "/data";
  paths.runtimeFolder = work + "/run";
  std::filesystem::create_directories(work);
  const std::string statusPath = statusFilePath(paths);

  const Clock& clock = SystemClock::instance();
  std::unique_ptr<LocalCalendar> calendar = makeIcuCalendar();
  PassiveWorld passive(clock, *calendar, paths);
  const StoreEnvironment world = passive.environment();
  BarCommand::once(*format, world, statusPath);  // ledger written once

  std::vector<Sample> fresh;
  std::vector<Sample> scans;
  size_t bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    std::filesystem::remove(statusPath);
    double wall = seconds(CLOCK_MONOTONIC);
    double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
    bytes += BarCommand::once(*format, world, statusPath).text.size();
    scans.push_back({(seconds(CLOCK_MONOTONIC) - wall) * 1000,
                     (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1000});
    wall = seconds(CLOCK_MONOTONIC);
    cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
    bytes += BarCommand::once(*format, world, statusPath).text.size();
    fresh.push_back({(seconds(CLOCK_MONOTONIC) - wall) * 1000,
                     (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1000});
  }
  std::printf("%d rounds, %zu bytes printed\n", rounds, bytes);
  report("with status file", fresh);
  report("without (scan)", scans);
  std::filesystem::remove_all(work);
  return 0;
}
