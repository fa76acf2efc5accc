// zarnivel_scan_bench: times one full scan of a log folder with a new Scanner,
// then a rescan with nothing appended, and reports memory against the largest
// file. Output is "name value" lines for scripts.
//
//   zarnivel_scan_bench <root> [--check <generator-stats-file>] [--rescans N] [--workers N]
//
// Without --workers the scanner picks its own number of reading threads.
// With --check, the records and duplicate lines must equal the generator's
// billed_messages and duplicate_lines; the exit status is 1 when they differ.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan/scanner.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident set size of this process so far, in bytes.
uint64_t peakRss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// User plus system CPU time of the whole process so far, in seconds.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Current resident set size, in bytes (0 when /proc is not available).
uint64_t currentRss() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

struct FolderSize {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t largest = 0;
};

FolderSize measure(const std::string& root) {
  FolderSize size;
  std::error_code ec;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".jsonl") continue;
    uint64_t bytes = it->file_size(ec);
    if (ec) continue;
    ++size.files;
    size.bytes += bytes;
    size.largest = std::max(size.largest, bytes);
  }
  return size;
}

std::map<std::string, uint64_t> readStats(const std::string& path) {
  std::map<std::string, uint64_t> stats;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    uint64_t value = 0;
    if (fields >> name >> value) stats[name] = value;
  }
  return stats;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: zarnivel_scan_bench <root> [--check <stats-file>] [--rescans N] [--workers N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string root = argv[1];
  std::string checkFile;
  int rescans = 1;
  int workers = 0;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--check" && i + 1 < argc)
      checkFile = argv[++i];
    else if (arg == "--workers" && i + 1 < argc)
      workers = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--rescans" && i + 1 < argc)
      rescans = std::max(1, std::atoi(argv[++i]));
    else
      return usage();
  }

  FolderSize folder = measure(root);
  const uint64_t rssBefore = currentRss();

  const double cpuBefore = cpuSeconds();
  auto start = Clock::now();
  auto made = std::make_unique<zarnivel::Scanner>(
      std::vector{root}, zarnivel::SystemClock::instance(), zarnivel::ScanOptions{.workers = workers});
  zarnivel::Scanner& scanner = *made;
  std::vector<zarnivel::UsageRecord> records = scanner.scan();
  const double scanSeconds = secondsSince(start);
  const double scanCpu = cpuSeconds() - cpuBefore;
  const int64_t duplicates = scanner.duplicateLines();
  const uint64_t rssAfterScan = peakRss();

  // Rescans with nothing appended: the cost of one open, seek and close per file.
  std::vector<double> rescanSeconds;
  size_t rescanRecords = 0;
  for (int i = 0; i < rescans; ++i) {
    start = Clock::now();
    rescanRecords += scanner.scan().size();
    rescanSeconds.push_back(secondsSince(start));
  }
  std::sort(rescanSeconds.begin(), rescanSeconds.end());

  double cost = 0;
  for (const auto& r : records)
    cost += r.cost;

  std::printf("files %llu\n", static_cast<unsigned long long>(folder.files));
  std::printf("bytes %llu\n", static_cast<unsigned long long>(folder.bytes));
  std::printf("largest_file %llu\n", static_cast<unsigned long long>(folder.largest));
  std::printf("records %zu\n", records.size());
  std::printf("duplicate_lines %lld\n", static_cast<long long>(duplicates));
  std::printf("total_cost %.2f\n", cost);
  std::printf("scan_seconds %.4f\n", scanSeconds);
  std::printf("scan_cpu_seconds %.4f\n", scanCpu);
  std::printf("scan_mb_per_s %.1f\n",
              scanSeconds > 0 ? static_cast<double>(folder.bytes) / 1e6 / scanSeconds : 0.0);
  std::printf("rescan_ms %.3f\n", rescanSeconds[rescanSeconds.size() / 2] * 1000);
  std::printf("rescan_records %zu\n", rescanRecords);
  std::printf("rss_before_mb %.1f\n", static_cast<double>(rssBefore) / 1048576.0);
  std::printf("peak_rss_mb %.1f\n", static_cast<double>(rssAfterScan) / 1048576.0);
  std::printf("largest_file_mb %.1f\n", static_cast<double>(folder.largest) / 1048576.0);

  if (checkFile.empty()) return 0;
  auto expected = readStats(checkFile);
  bool ok = expected.count("billed_messages") && expected.count("duplicate_lines") &&
            expected["billed_messages"] == records.size() &&
            expected["duplicate_lines"] == static_cast<uint64_t>(duplicates) && rescanRecords == 0;
  std::printf("check %s (expected records %llu, duplicate_lines %llu)\n", ok ? "ok" : "FAILED",
              static_cast<unsigned long long>(expected["billed_messages"]),
              static_cast<unsigned long long>(expected["duplicate_lines"]));
  return ok ? 0 : 1;
}
