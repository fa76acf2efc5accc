// zarnivel_share_bench: what importing the share folder costs per run, when
// another computer's folder holds many segments and little or nothing changed.
//
//   zarnivel_share_bench [--segments N] [--records N] [--runs N]
//
// Writes --segments segments (default 100,000) of --records records each
// (default 5: 500,000 records) into one other computer's folder of a new
// share folder, waits until the files are settled, and imports them once into
// a new ledger. Then times --runs runs (default 5) with nothing changed: with
// one long-lived importer (the tray program's way) and with a new one per run
// (the report's way, a new process each time: it also hands every record of
// other computers to its store), and one run after one new segment arrives.
// Prints each figure in milliseconds (medians).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/ledger.h"
#include "core/platform/clock.h"
#include "core/share/segment.h"
#include "core/share/share_sync.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kOther = "0F1C2B8E-0D4A-4E53-9B7A-2C5D8E9F0A1B";

int usage() {
  std::fprintf(stderr, "usage: zarnivel_share_bench [--segments N] [--records N] [--runs N]\n");
  return 2;
}

void writeSegment(const std::string& folder, size_t index, size_t records, zarnivel::Instant now) {
  using namespace zarnivel;
  std::ofstream out(folder + "/" + share::segmentName(now - 86400.0 + double(index), index + 1),
                    std::ios::binary);
  out << share::encodeHeader({kOther, "other", "1"}) << '\n';
  for (size_t r = 0; r < records; ++r) {
    UsageRecord record;
    const std::string id = std::to_string(index) + "-" + std::to_string(r);
    record.key = SharedText("msg_" + id + "|req_" + id);
    record.date = now - 3600;
    record.model = SharedText("claude-haiku-4-5-20251001");
    record.tokens.input = 1000;
    record.cost = 0.001;
    record.project = SharedText("/work/shop");
    record.session = SharedText("s-" + std::to_string(index));
    out << share::encodeRecord(record) << '\n';
  }
}

double millisecondsOf(const auto& run) {
  const auto start = SteadyClock::now();
  run();
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Files changed less than a few seconds ago are looked at again by design.
void settle() {
  ::sleep(4);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarnivel;
  size_t segments = 100'000;
  size_t records = 5;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--segments")
      segments = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--records")
      records = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--runs")
      runs = std::max(1, std::atoi(argv[++i]));
    else
      return usage();
  }
  char pattern[] = "/tmp/zarnivel-share-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string root = pattern;
  const std::string folder = root + "/share";
  const std::string other = folder + "/zarnivel-v1/" + kOther;
  fs::create_directories(other);
  const std::string ledgerPath = root + "/data/ledger.sqlite3";
  {
    Ledger ledger(ledgerPath);
    if (!ledger.create()) return 1;
  }
  const Clock& clock = SystemClock::instance();
  for (size_t i = 0; i < segments; ++i)
    writeSegment(other, i, records, clock.now());
  settle();

  share::ShareSync tray(ledgerPath, clock, "bench");
  const double first = millisecondsOf([&] { tray.importNew(folder); });
  std::vector<double> kept, fresh;
  size_t delivered = 0;
  for (int run = 0; run < runs; ++run) {
    kept.push_back(millisecondsOf([&] { tray.importNew(folder); }));
    fresh.push_back(millisecondsOf([&] {
      share::ShareSync report(ledgerPath, clock, "bench");
      delivered = report.importNew(folder).fromOthers.size();
    }));
  }
  writeSegment(other, segments, records, clock.now());
  settle();
  const double oneNew = millisecondsOf([&] { tray.importNew(folder); });

  std::printf("segments %zu, records %zu\n", segments, segments * records);
  std::printf("first import:                          %9.1f ms\n", first);
  std::printf("run with nothing new, long-lived:      %9.1f ms\n", median(kept));
  std::printf("run with nothing new, new importer:    %9.1f ms (hands over %zu records)\n",
              median(fresh), delivered);
  std::printf("run after one new segment, long-lived: %9.1f ms\n", oneNew);
  fs::remove_all(root);
  return 0;
}
