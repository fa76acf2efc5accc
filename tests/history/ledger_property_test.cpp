// Random histories of logs against a model in which every billed line ever
// written counts once: appends, rewrites in place (shorter, as long, longer),
// deletions, restorations, a second name for the home folder and two reports
// at once. While no line has left the logs, the figures also equal a run
// that keeps no ledger.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_environment.h"

namespace zarnivel {
namespace {

namespace fs = std::filesystem;
using testing::TestEnvironment;

constexpr Instant kNow = 1'765'800'000.0;

// Every line has one length, so a rewrite's size follows from its line count.
struct LogWorld {
  explicit LogWorld(bool withIdless, unsigned seed) : idless(withIdless), random(seed) {}

  // A new line of `file` (its session and folder are the file's own, so no two
  // files share a line), with a message id or, now and then, without.
  std::string newLine(int file) {
    const int n = ++serial;
    const int dollars = 1 + static_cast<int>(random() % 5);
    char id[32];
    std::snprintf(id, sizeof id, "%06d", n);
    // The same length either way: "id" or "xd" (a field nobody reads).
    const char* idField = idless && random() % 3 == 0 ? "xd" : "id";
    return std::string(R"({"type":"assistant","sessionId":"s)") + std::to_string(file) +
           R"(","requestId":"req_)" + id + R"(","timestamp":"2025-12-1)" +
           std::to_string(1 + n % 4) + R"(T10:00:00.000Z","cwd":"/w/p)" + std::to_string(file) +
           R"(","message":{")" + idField + R"(":"msg_)" + id +
           R"(","model":"claude-haiku-4-5","usage":{"input_tokens":)" + std::to_string(dollars) +
           "000000}}}";
  }

  bool idless;
  std::mt19937 random;
  int serial = 0;
};

std::string lineFor(LogWorld& world, int file, double& total) {
  std::string line = world.newLine(file);
  total += std::stod(line.substr(line.find("input_tokens\":") + 14)) / 1e6;
  return line;
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines)
    out << line << '\n';
}

double allTime(const StoreEnvironment& world) {
  Store store(StoreMode::Passive, world);
  store.scanNow();
  store.saveHistory();
  double total = 0;
  for (const UsageRecord& r : store.records())
    total += r.cost;
  return total;
}

void runHistory(bool withIdless, unsigned seed) {
  TestEnvironment env(kNow);
  TestEnvironment second(kNow);  // another process: its own calendar and clock
  second.paths = env.paths;
  TestEnvironment alias(kNow);  // the same home under another name
  fs::create_directory_symlink(env.home.path(), alias.home.path() + "/home");
  alias.paths = env.paths;
  alias.paths.home = alias.home.path() + "/home";

  LogWorld world(withIdless, seed);
  std::map<int, std::vector<std::string>> present, deleted;
  double model = 0;   // every billed line ever written, once
  bool lost = false;  // some line written is no longer in any log
  auto path = [&](int file) { return env.logRoot() + "/p" + std::to_string(file) + "/s.jsonl"; };

  for (int step = 0; step < 40; ++step) {
    const int file = static_cast<int>(world.random() % 4);
    std::vector<std::string>& lines = present[file];
    std::string what;
    switch (world.random() % 6) {
      case 0:
      case 1: {
        what = "append";
        const int count = 1 + static_cast<int>(world.random() % 3);
        for (int i = 0; i < count; ++i) {
          // Now and then an id-less line repeats in its own file: another request.
          if (withIdless && !lines.empty() && world.random() % 4 == 0 &&
              lines.back().find("\"xd\"") != std::string::npos) {
            lines.push_back(lines.back());
            model +=
                std::stod(lines.back().substr(lines.back().find("input_tokens\":") + 14)) / 1e6;
          } else {
            lines.push_back(lineFor(world, file, model));
          }
        }
        writeLines(path(file), lines);
        deleted.erase(file);
        break;
      }
      case 2: {
        const size_t keep = lines.empty() ? 0 : world.random() % lines.size();
        // One more line, as many or one less: longer, the same size, shorter.
        const size_t total =
            lines.size() + 1 - std::min<size_t>(lines.size() + 1, world.random() % 3);
        what =
            "rewrite to " + std::to_string(total) + " lines from " + std::to_string(lines.size());
        lost = lost || std::min(keep, total) < lines.size();
        lines.resize(std::min(keep, total));
        while (lines.size() < total)
          lines.push_back(lineFor(world, file, model));
        writeLines(path(file), lines);
        break;
      }
      case 3:
        what = "delete";
        if (fs::exists(path(file))) {
          deleted[file] = lines;
          lost = true;
          fs::remove(path(file));
          lines.clear();
        }
        break;
      case 4:
        what = "restore";
        if (deleted.count(file)) {
          lines = deleted[file];
          writeLines(path(file), lines);
          deleted.erase(file);
        }
        break;
      default:
        what = "report through the second name";
        EXPECT_NEAR(allTime(alias.store()), model, 1e-9) << "step " << step << ": " << what;
        break;
    }
    SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
    // Two reports at once, then one alone.
    double other = 0;
    std::thread concurrent([&] { other = allTime(second.store()); });
    const double one = allTime(env.store());
    concurrent.join();
    EXPECT_NEAR(one, model, 1e-9);
    EXPECT_NEAR(other, model, 1e-9);
    if (!lost) {
      StoreEnvironment noLedger = env.store();
      noLedger.paths.dataFolder.clear();
      EXPECT_NEAR(allTime(noLedger), model, 1e-9) << "without a ledger";
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(LedgerProperty, EachBilledLineCountsOnceWhateverHappensToTheLogs) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    runHistory(false, seed);
  }
}

TEST(LedgerProperty, LinesWithoutMessageIdCountOnceToo) {
  for (unsigned seed : {4u, 5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    runHistory(true, seed);
  }
}

}  // namespace
}  // namespace zarnivel
