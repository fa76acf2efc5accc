// Runs that go on from the readings the ledger kept: every report line is
// the one a run reading every log from its start prints, and a reading that
// no longer fits its log is refused.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/bar/bar_format.h"
#include "core/report/report.h"
#include "core/store/store.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

namespace fs = std::filesystem;
using testing::isoTimestamp;
using testing::TestEnvironment;

constexpr Instant kNow = 1'765'800'000.0;  // Monday 2025-12-15 07:00 in New York

std::string usage(const std::string& id, Instant date, int64_t output, const std::string& session,
                  const std::string& cwd = "/work/shop") {
  std::string line = R"({"type":"assistant","sessionId":")" + session + R"(","timestamp":")" +
                     isoTimestamp(date) + R"(","cwd":")" + cwd + R"(","requestId":"r)" + id +
                     R"(","message":{)";
  if (!id.empty()) line += R"("id":"m)" + id + R"(",)";
  line += R"("model":"claude-haiku-4-5-20251001","usage":{"input_tokens":1000,"output_tokens":)" +
          std::to_string(output) + "}}}\n";
  return line;
}

std::string prompt(const std::string& text, const std::string& session) {
  return R"({"type":"user","sessionId":")" + session + R"(","message":{"content":")" + text +
         "\"}}\n";
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string report(TestEnvironment& env, bool rescan) {
  std::ostringstream out, err;
  Report::run(out, err, env.store(), rescan);
  return out.str();
}

// The ledger (and its key) of `from` copied to `to`, for a run that starts
// from the same kept records.
void copyLedger(const TestEnvironment& from, TestEnvironment& to) {
  fs::remove_all(to.paths.dataFolder);
  if (!fs::exists(from.paths.dataFolder)) return;
  fs::create_directories(to.paths.dataFolder);
  for (const auto& entry : fs::directory_iterator(from.paths.dataFolder)) {
    fs::copy_file(entry.path(), fs::path(to.paths.dataFolder) / entry.path().filename());
  }
}

// What a bar writes from `env`'s kept records alone, and what a scan with the
// same ledger writes; absent when the bar does not take the kept records.
std::optional<std::pair<std::string, std::string>> barFromLedger(const TestEnvironment& env) {
  TestEnvironment bar(kNow), scan(kNow);
  for (TestEnvironment* other : {&bar, &scan}) {
    other->paths.home = env.paths.home;
    other->paths.settingsFolder = env.paths.settingsFolder;
    copyLedger(env, *other);
  }
  Store quick(StoreMode::Passive, bar.store());
  if (!quick.takeRecentFromLedger()) return std::nullopt;
  Store whole(StoreMode::Passive, scan.store());
  whole.scanNow();
  return std::pair(statusJson(quick.figures()), statusJson(whole.figures()));
}

// Random histories of appends (often ending inside a line), truncations,
// rewrites (shorter, same size, longer), deletions, restores and runs of a
// few logs that share prompts, repeat snapshots of a message, repeat lines
// without a message id byte for byte and now and then copy a line into
// another log. After each run its report equals that of a run that reads
// every log from its start with the same ledger; and, the logs untouched
// since, a bar that takes the kept records alone writes the status a scan gives.
TEST(Resume, EveryRunReportsWhatAFullParseReports) {
  std::mt19937 random(26);
  int fromLedger = 0;  // bars that took the kept records
  for (int history = 0; history < 12; ++history) {
    SCOPED_TRACE("history " + std::to_string(history));
    TestEnvironment env(kNow);
    TestEnvironment full(kNow);
    full.paths.home = env.paths.home;
    full.paths.settingsFolder = env.paths.settingsFolder;
    const fs::path root = env.logRoot();
    const std::vector<std::string> names = {"a/one.jsonl", "a/two.jsonl", "b/three.jsonl"};
    std::map<std::string, std::string> contents, deleted;
    int nextId = 0;
    auto someLines = [&](const std::string& name) {
      std::string text;
      const std::string session = "s" + std::to_string(std::hash<std::string>{}(name) % 97);
      for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
        const Instant date = kNow - static_cast<double>(random() % (10 * 86400));
        switch (random() % 6) {
          case 0:
            text += prompt("prompt " + std::to_string(random() % 4), session);
            break;
          case 1:  // a line without a message id, often the same bytes again
            text += usage("", kNow - 3600, 10 + static_cast<int64_t>(random() % 2), session);
            break;
          case 2: {  // a later snapshot of an earlier message, or a copy of it elsewhere
            const int id = nextId > 0 ? static_cast<int>(random() % nextId) : 0;
            text += usage(std::to_string(id), kNow - 7200, static_cast<int64_t>(random() % 500),
                          session);
            break;
          }
          default:
            text += usage(std::to_string(nextId++), date, static_cast<int64_t>(random() % 500),
                          session, random() % 2 ? "/work/shop" : "/work/blog");
        }
      }
      return text;
    };
    for (int step = 0; step < 25; ++step) {
      const std::string& name = names[random() % names.size()];
      std::string& text = contents[name];
      const fs::path path = root / name;
      switch (random() % 9) {
        case 0:
        case 1:
        case 2: {  // appended, perhaps ending inside a line
          std::string more = someLines(name);
          if (random() % 3 == 0) more.resize(1 + random() % more.size());
          text += more;
          fs::create_directories(path.parent_path());
          std::ofstream(path, std::ios::binary | std::ios::app) << more;
          break;
        }
        case 3:  // truncated
          text.resize(text.empty() ? 0 : random() % text.size());
          writeFile(path, text);
          break;
        case 4: {  // rewritten shorter, at the same size or longer
          const size_t size = text.size();
          std::string other = someLines(name) + someLines(name);
          const int how = static_cast<int>(random() % 3);
          if (how == 1) other.resize(size, ' ');
          if (how == 0 && other.size() > size / 2) other.resize(size / 2);
          text = other;
          writeFile(path, text);
          break;
        }
        case 5:  // deleted, to be restored perhaps
          if (fs::exists(path)) {
            deleted[name] = text;
            text.clear();
            fs::remove(path);
          }
          break;
        case 6:  // restored
          if (deleted.count(name) && !fs::exists(path)) {
            text = deleted[name];
            writeFile(path, text);
          }
          break;
        default: {
          copyLedger(env, full);
          const std::string expected = report(full, true);
          const std::string got = report(env, false);
          ASSERT_EQ(got, expected) << "step " << step;
          if (const auto statuses = barFromLedger(env)) {
            ++fromLedger;
            EXPECT_EQ(statuses->first, statuses->second) << "step " << step;
          }
        }
      }
    }
  }
  EXPECT_GT(fromLedger, 0);
}

// What a run that resumes read again, per log: true for read from its start.
std::map<std::string, bool> readFromStart(TestEnvironment& env) {
  Store store(StoreMode::Passive, env.store());
  store.scanNow();
  store.saveHistory();
  std::map<std::string, bool> read;
  for (const Scanner::ReadFile& file : store.scanner().lastRead())
    read[fs::path(file.path).filename().string()] = file.fromStart;
  return read;
}

void runSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Each way a kept reading stops fitting its log: that log is read from its
// start, the others are not read at all, and the report is a full parse's.
TEST(Resume, AReadingThatNoLongerFitsItsLogIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& log, const std::string& ledger)> change;
    bool everything;  // every log is read again
  };
  const std::string text = prompt("fix the bug", "s1") + usage("1", kNow - 60, 10, "s1") +
                           usage("2", kNow - 50, 20, "s1");
  const Case cases[] = {
      {"shrunk", [&](const fs::path& log, auto&) { writeFile(log, text.substr(0, text.find('\n') + 1)); }, false},
      {"a new inode with the same bytes",
       [&](const fs::path& log, auto&) {
         writeFile(log.string() + ".new", text);
         fs::rename(log.string() + ".new", log);
       },
       false},
      {"rewritten at the same size",
       [&](const fs::path& log, auto&) {
         std::string other = text;
         other.replace(other.find("fix the bug"), 11, "fix the BUG");
         writeFile(log, other);
       },
       false},
      {"a reading of a later format",
       [&](const fs::path&, const std::string& ledger) {
         runSql(ledger, "UPDATE readings SET memory = X'02' || substr(memory, 2)");
       },
       true},
      {"a damaged reading",
       [&](const fs::path&, const std::string& ledger) {
         runSql(ledger, "UPDATE readings SET memory = substr(memory, 1, 5)");
       },
       true},
      {"a prompt key that is not the one the hashes were made with",
       [&](const fs::path&, const std::string& ledger) {
         writeFile(ledger + ".key", "0123456789abcdef");
       },
       true},
      {"an unreadable ledger",
       [&](const fs::path&, const std::string& ledger) { writeFile(ledger, "not a ledger"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEnvironment env(kNow);
    const fs::path root = env.logRoot();
    writeFile(root / "p/a.jsonl", text);
    writeFile(root / "p/b.jsonl", prompt("other", "s2") + usage("3", kNow - 40, 30, "s2"));
    report(env, false);
    EXPECT_TRUE(readFromStart(env).empty()) << "an unchanged folder reads nothing";
    c.change(root / "p/a.jsonl", env.ledgerPath());
    TestEnvironment full(kNow);
    full.paths.home = env.paths.home;
    full.paths.settingsFolder = env.paths.settingsFolder;
    copyLedger(env, full);
    {
      // A bar takes the kept records only where it shows what a scan shows:
      // none of these logs is as its reading left it, and a key not the
      // prompts' own changes no figure it shows.
      const auto statuses = barFromLedger(env);
      EXPECT_EQ(statuses.has_value(), std::string(c.what).starts_with("a prompt key"));
      if (statuses) {
        EXPECT_EQ(statuses->first, statuses->second);
      }
    }
    const std::string expected = report(full, true);
    std::map<std::string, bool> read = readFromStart(env);
    if (c.everything) {
      EXPECT_TRUE(read["a.jsonl"] && read["b.jsonl"]);
    } else {
      EXPECT_TRUE(read["a.jsonl"]);
      EXPECT_FALSE(read.count("b.jsonl")) << "an unchanged log is not read";
    }
    EXPECT_EQ(report(env, false), expected);
  }
}

// A record as a figure sees it, and every one of a store's, in a fixed order.
using Seen = std::tuple<std::string, Instant, double, std::string>;
std::vector<Seen> seen(const std::vector<UsageRecord>& records, bool prompts = true) {
  std::vector<Seen> out;
  for (const UsageRecord& r : records)
    out.emplace_back(r.key, r.date, r.cost, prompts ? std::string(r.prompt.view()) : "");
  std::sort(out.begin(), out.end());
  return out;
}

// A running store over a ledger shows the records earlier runs kept before
// its first scan has read anything, and then, each cycle, what a full parse
// of the logs gives.
TEST(Resume, ARunningStoreStartsFromTheKeptRecords) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& root)> change;
  };
  const Case cases[] = {
      {"a log grown", [](const fs::path& root) {
         std::ofstream(root / "p/a.jsonl", std::ios::app)
             << usage("4", kNow - 30, 40, "s1") << usage("1", kNow - 60, 90, "s1");
       }},
      {"a log deleted", [](const fs::path& root) { fs::remove(root / "p/b.jsonl"); }},
      {"a log rewritten", [](const fs::path& root) {
         writeFile(root / "p/b.jsonl", prompt("again", "s2") + usage("5", kNow - 20, 50, "s2"));
       }},
      {"a line of one log copied into another", [](const fs::path& root) {
         std::ofstream(root / "p/b.jsonl", std::ios::app) << usage("2", kNow - 50, 70, "s1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEnvironment env(kNow);
    const fs::path root = env.logRoot();
    writeFile(root / "p/a.jsonl", prompt("fix the bug", "s1") + usage("1", kNow - 60, 10, "s1") +
                                      usage("2", kNow - 50, 20, "s1"));
    writeFile(root / "p/b.jsonl", prompt("other", "s2") + usage("3", kNow - 40, 30, "s2"));
    std::vector<Seen> before;
    {
      Store first(StoreMode::Passive, env.store());
      first.scanNow();
      first.saveHistory();
      before = seen(first.records(), false);
    }
    c.change(root);
    TestEnvironment full(kNow);
    full.paths.home = env.paths.home;
    full.paths.settingsFolder = env.paths.settingsFolder;
    auto fullParse = [&] {
      copyLedger(env, full);
      Store store(StoreMode::Passive, full.store());
      store.scanNow(true);
      return std::make_pair(seen(store.records()), store.figures().todayCost);
    };

    Store store(StoreMode::Passive, env.store());
    std::optional<std::vector<Seen>> shown;  // the first records shown
    store.subscribe([&] {
      if (!shown && !store.records().empty()) {
        EXPECT_EQ(store.lastScan(), kDistantPast) << "shown before the scan finished";
        shown = seen(store.records(), false);
      }
    });
    store.refresh();
    env.scheduler.runAll();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(*shown, before);
    auto [records, today] = fullParse();
    EXPECT_EQ(seen(store.records()), records);
    EXPECT_DOUBLE_EQ(store.figures().todayCost, today);

    // The next cycle reads on from where the first one ended.
    std::ofstream(root / "p/a.jsonl", std::ios::app)
        << prompt("more", "s1") << usage("6", kNow - 10, 60, "s1");
    env.clock.advance(30);
    full.clock.advance(30);
    store.refresh();
    env.scheduler.runAll();
    std::tie(records, today) = fullParse();
    EXPECT_EQ(seen(store.records()), records);
    EXPECT_DOUBLE_EQ(store.figures().todayCost, today);
  }
}

}  // namespace
}  // namespace zarnivel
