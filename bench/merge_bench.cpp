// zarnivel_merge_bench: the cost of merging a refresh's new records into a
// store's list, as the refresh cycle does it.
//
//   zarnivel_merge_bench [--held N] [--batch N] [--rounds N]
//
// Starts from N held records (default 500,000) one second apart, then merges
// --rounds batches (default 300) of --batch new records (default 200) each:
// a quarter dated among the newest held records, the rest after them, in a
// shuffled order, as files are read in path order. Prints the median and the
// mean time per merge (the mean includes the list's occasional growth).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/shared_text.h"
#include "core/records/usage_record.h"
#include "core/store/merge_records.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

int usage() {
  std::fprintf(stderr, "usage: zarnivel_merge_bench [--held N] [--batch N] [--rounds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  size_t held = 500'000;
  size_t batch = 200;
  int rounds = 300;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--held")
      held = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--batch")
      batch = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--rounds")
      rounds = std::max(1, std::atoi(argv[++i]));
    else
      return usage();
  }

  zarnivel::TextPool pool;
  std::mt19937_64 rng(7);
  const char* models[] = {"claude-opus-4-5-20251101", "claude-sonnet-4-5-20250929",
                          "claude-haiku-4-5-20251001"};
  size_t serial = 0;
  auto make = [&](double date) {
    zarnivel::UsageRecord r;
    char key[64];
    std::snprintf(key, sizeof key, "msg_01%022zu|req_011C%018zu", serial, serial);
    ++serial;
    r.key = std::string(key);
    r.date = date;
    r.model = pool.intern(std::string_view(models[rng() % 3]));
    r.tokens = {static_cast<int64_t>(rng() % 5000), static_cast<int64_t>(rng() % 2000), 0, 0,
                static_cast<int64_t>(rng() % 90000)};
    r.cost = static_cast<double>(rng() % 1000) / 100.0;
    r.project = pool.intern("/Users/me/project-" + std::to_string(rng() % 40));
    r.session = pool.intern("session-" + std::to_string(serial / 300));
    r.prompt = pool.intern("prompt " + std::to_string(serial / 6));
    return r;
  };

  const double start = 1.79e9;
  std::vector<zarnivel::UsageRecord> records;
  {
    std::vector<zarnivel::UsageRecord> first;
    for (size_t i = 0; i < held; ++i)
      first.push_back(make(start + static_cast<double>(i)));
    const auto t = SteadyClock::now();
    zarnivel::mergeByDate(records, std::move(first));
    std::printf("first_merge_ms %.3f\n",
                std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count());
  }

  std::vector<double> micros;
  double newest = start + static_cast<double>(held);
  for (int round = 0; round < rounds; ++round) {
    std::vector<zarnivel::UsageRecord> fresh;
    for (size_t i = 0; i < batch; ++i) {
      const bool late = i % 4 == 0;  // dated among the newest held records
      fresh.push_back(
          make(late ? newest - static_cast<double>(rng() % 100) : newest + static_cast<double>(i)));
    }
    newest += static_cast<double>(batch);
    std::shuffle(fresh.begin(), fresh.end(), rng);
    const auto t = SteadyClock::now();
    zarnivel::mergeByDate(records, std::move(fresh));
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t).count());
  }
  double sum = 0;
  for (double m : micros)
    sum += m;
  std::sort(micros.begin(), micros.end());
  std::printf("records %zu\n", records.size());
  std::printf("merge_us_median %.1f\n", micros[micros.size() / 2]);
  std::printf("merge_us_mean %.1f\n", sum / static_cast<double>(micros.size()));
  return std::is_sorted(records.begin(), records.end(),
                        [](const auto& a, const auto& b) { return a.date < b.date; })
             ? 0
             : 1;
}
