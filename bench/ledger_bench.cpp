// zarnivel_ledger_bench: the cost of a new ledger's first write, the one a
// first `--report` pays for a whole log folder.
//
//   zarnivel_ledger_bench [--records N] [--files N] [--rounds N]
//
// Makes N records (default 135,000, the billed messages of a 1 GB folder at
// real logs' density) with keys shaped like real ones, spread over --files
// log files (default 5,000) of 120 projects, writes them into a new ledger in
// a temporary folder, --rounds times (default 5), and prints the median CPU
// time (user + system) and wall time of one write, per record, and the
// ledger's size per record.

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/history/ledger.h"
#include "core/pricing/pricing.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int usage() {
  std::fprintf(stderr, "usage: zarnivel_ledger_bench [--records N] [--files N] [--rounds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  size_t records = 135'000;
  size_t files = 5'000;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const long value = std::atol(argv[++i]);
    if (value <= 0) return usage();
    if (option == "--records") {
      records = static_cast<size_t>(value);
    } else if (option == "--files") {
      files = static_cast<size_t>(value);
    } else if (option == "--rounds") {
      rounds = static_cast<int>(value);
    } else {
      return usage();
    }
  }

  std::mt19937_64 random(42);
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto randomText = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i)
      text += letters[random() % letters.size()];
    return text;
  };
  const char* models[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805",
                          "claude-haiku-4-5-20251001"};
  std::vector<zarnivel::LedgerBatch> batches(files);
  for (size_t f = 0; f < files; ++f) {
    const std::string project = "/home/dev/Projects/project-" + std::to_string(f % 120);
    batches[f].path = "/home/dev/.claude/projects/-home-dev-Projects-project-" +
                      std::to_string(f % 120) + "/" + randomText(36) + ".jsonl";
    const zarnivel::SharedText session(randomText(36));
    const zarnivel::SharedText projectText(project);
    const size_t count = records / files + (f < records % files ? 1 : 0);
    uint64_t offset = 0;
    for (size_t r = 0; r < count; ++r) {
      zarnivel::UsageRecord record;
      record.key = "msg_01" + randomText(24) + "|req_011C" + randomText(20);
      record.date = 1'765'000'000.0 + static_cast<double>(random() % 5'000'000);
      record.model = models[random() % 3];
      record.tokens = {static_cast<int64_t>(random() % 5000), static_cast<int64_t>(random() % 3000),
                       static_cast<int64_t>(random() % 20000), 0,
                       static_cast<int64_t>(random() % 200000)};
      record.cost = zarnivel::Pricing::requestCost(record.model, record.tokens, 1, 0);
      record.project = projectText;
      record.session = session;
      batches[f].records.push_back(std::move(record));
      offset += 4000;
    }
    batches[f].offset = offset;
  }

  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("zarnivel-ledger-bench-" + std::to_string(getpid()));
  std::vector<double> cpu, wall;
  uintmax_t size = 0;
  for (int round = 0; round < rounds; ++round) {
    std::filesystem::remove_all(folder);
    const std::string path = (folder / "ledger.sqlite3").string();
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    {
      zarnivel::Ledger ledger(path);
      if (!ledger.write(batches)) {
        std::fprintf(stderr, "the write failed\n");
        return 1;
      }
    }  // closed: the journal is folded into the file, as at the end of a report
    cpu.push_back(cpuSeconds() - cpuStart);
    wall.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count());
    size = std::filesystem::file_size(path);
  }
  std::filesystem::remove_all(folder);
  const double perRecord = 1e6 / static_cast<double>(records);
  std::printf(
      "first write of %zu records in %zu files: CPU %.3f s (%.2f us per record), wall %.3f s\n",
      records, files, median(cpu), median(cpu) * perRecord, median(wall));
  std::printf("ledger: %ju bytes, %ju bytes per record\n", size, size / records);
  return 0;
}
