// zarnivel_memory_bench: what a store keeps per record after a full scan of a
// log folder, split by what it serves: the record array, the de-duplication
// keys, the read positions and the shared texts (with the last prompt per
// session). Output is "name value" lines for scripts.
//
//   zarnivel_memory_bench <home>
//
// Scans <home>/.claude/projects with a passive store, as the
// report does. The split is counted from the tables' sizes with malloc's
// rounding; `measured_bytes_per_record` is the growth of the heap in use over
// the scan with the store alive, for comparison (all threads allocate from one
// arena here, so the heap statistics see every allocation).
//
// For a folder with real logs' density (about 135,000 billed messages per GB):
//   zarnivel_gen_logs /tmp/zl-mem-1m/.claude/projects 8G --tool-share 34 --max-records 1000000

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/calendar.h"
#include "core/platform/clock.h"
#include "core/platform/heap_bytes.h"
#include "core/platform/notifier.h"
#include "core/platform/paths.h"
#include "core/platform/scheduler.h"
#include "core/store/passive_world.h"
#include "core/store/store.h"
#include "sample_clients.h"

namespace {

size_t heapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Heap bytes a record holds on its own, not shared with the scanner or with
// other records: none, its key lives in the scanner's seen-set.
size_t ownedBytes(const zarnivel::UsageRecord&) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarnivel_memory_bench <home>\n");
    return 2;
  }
  mallopt(M_ARENA_MAX, 1);  // before any thread starts

  zarnivel::Paths paths;
  paths.home = argv[1];
  paths.settingsFolder = paths.home + "/settings";
  const zarnivel::SystemClock& clock = zarnivel::SystemClock::instance();
  auto calendar = zarnivel::makeIcuCalendar("UTC", "en_US");
  zarnivel::PassiveWorld world(clock, *calendar, paths);

  const size_t heapBefore = heapInUse();
  zarnivel::Store& store = world.store();
  const auto start = std::chrono::steady_clock::now();
  store.scanNow();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t heapAfter = heapInUse();

  const auto& records = store.records();
  const zarnivel::Scanner::Memory scanner = store.scanner().memory();
  size_t recordKeys = 0;
  for (const auto& r : records)
    recordKeys += ownedBytes(r);
  const size_t recordArray =
      zarnivel::heapBlockBytes(records.capacity() * sizeof(zarnivel::UsageRecord));
  const size_t keys = recordKeys + scanner.keys;
  const size_t texts = scanner.texts + scanner.lastPrompts;
  const size_t total = recordArray + keys + scanner.readPositions + texts;
  const double n = records.empty() ? 1.0 : static_cast<double>(records.size());

  std::printf("records %zu\n", records.size());
  std::printf("scan_seconds %.2f\n", seconds);
  std::printf("sizeof_usage_record %zu\n", sizeof(zarnivel::UsageRecord));
  std::printf("record_capacity %zu\n", records.capacity());
  std::printf("records_bytes_per_record %.1f\n", static_cast<double>(recordArray) / n);
  std::printf("keys_bytes_per_record %.1f\n", static_cast<double>(keys) / n);
  std::printf("  record_keys_bytes_per_record %.1f\n", static_cast<double>(recordKeys) / n);
  std::printf("  seen_keys_bytes_per_record %.1f\n", static_cast<double>(scanner.keys) / n);
  std::printf("read_positions_bytes_per_record %.1f\n",
              static_cast<double>(scanner.readPositions) / n);
  std::printf("shared_texts_bytes_per_record %.1f\n", static_cast<double>(texts) / n);
  std::printf("  text_pool_bytes_per_record %.1f\n", static_cast<double>(scanner.texts) / n);
  std::printf("  last_prompts_bytes_per_record %.1f\n",
              static_cast<double>(scanner.lastPrompts) / n);
  std::printf("total_bytes_per_record %.1f\n", static_cast<double>(total) / n);
  std::printf("measured_bytes_per_record %.1f\n", static_cast<double>(heapAfter - heapBefore) / n);
  std::printf("total_mb %.1f\n", static_cast<double>(total) / 1048576.0);
  std::printf("measured_mb %.1f\n", static_cast<double>(heapAfter - heapBefore) / 1048576.0);
  return 0;
}
