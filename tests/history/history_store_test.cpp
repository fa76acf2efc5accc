// The usage ledger seen from the store: records of deleted or rewritten logs
// keep counting, the scan's version of a key wins, and nothing is written when
// nothing changed.

#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/history/key_migration.h"
#include "core/history/ledger.h"
#include "core/history/sqlite.h"
#include "core/platform/uuid.h"
#include "core/report/report.h"
#include "core/scan/scanner.h"
#include "core/store/grouping.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

namespace fs = std::filesystem;
using testing::SessionLog;
using testing::TestEnvironment;
using testing::usageLine;

constexpr Instant kNow = 1'765'800'000.0;            // Monday 2025-12-15 07:00 in New York
constexpr Instant kDecemberFirst = 1'764'565'200.0;  // 2025-12-01T00:00:00-05:00
constexpr Instant kJanuaryFirst = 1'767'243'600.0;
constexpr Instant kDay = 86'400;

void writeFile(const std::string& path, const std::vector<std::string>& lines) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines)
    out << line << '\n';
}

// Everything a user sees that the ledger must keep unchanged.
struct Figures {
  std::vector<std::string> records;  // every field but the prompt
  double allTime = 0;
  double today = 0;
  double week = 0;
  std::vector<std::string> clientMonth;
  std::string csv;
  friend bool operator==(const Figures&, const Figures&) = default;
};

void PrintTo(const Figures& f, std::ostream* os) {
  *os << "all " << f.allTime << " today " << f.today << " week " << f.week << "\n";
  for (const std::string& r : f.records)
    *os << "  " << r << "\n";
  for (const std::string& c : f.clientMonth)
    *os << "  client " << c << "\n";
  *os << f.csv;
}

Figures figuresOf(const Store& store) {
  Figures f;
  for (const UsageRecord& r : store.records()) {
    const Tokens& t = r.tokens;
    f.records.push_back(r.key.str() + " " + std::to_string(r.date) + " " + r.model.str() + " " +
                        std::to_string(t.input) + "/" + std::to_string(t.output) + " " +
                        std::to_string(r.cost) + " " + r.project.str() + " " + r.session.str());
    f.allTime += r.cost;
  }
  f.today = store.todayCost();
  f.week = store.weekCost();
  for (const Bucket& b : grouping::byClient(store.records(kDecemberFirst, kJanuaryFirst),
                                            store.settings().clientRules)) {
    f.clientMonth.push_back(b.id + " " + std::to_string(b.cost) + " " + std::to_string(b.count));
  }
  f.csv = store.exportCSV(kNow);
  return f;
}

// The report's way: one synchronous scan, then the ledger written.
Figures scanOnce(TestEnvironment& env, Store::Kept* kept = nullptr) {
  Store store(StoreMode::Passive, env.store());
  store.scanNow();
  store.saveHistory();
  if (kept) *kept = store.keptFromLedger();
  return figuresOf(store);
}

// The tray program's way: a self-refreshing store after its first cycle.
struct LiveStore {
  explicit LiveStore(TestEnvironment& env) : env(env), store(StoreMode::Live, env.store()) {
    env.scheduler.runAll();
  }
  void refresh() {
    env.clock.advance(30);
    env.scheduler.advance(30);
    env.scheduler.runAll();
  }
  TestEnvironment& env;
  Store store;
};

// The ledger's change count as another process sees it.
struct LedgerWatcher {
  explicit LedgerWatcher(const std::string& path) : db(sql::Database::open(path, 50, nullptr)) {}
  int64_t version() {
    sql::Statement statement = db.prepare("PRAGMA data_version");
    return statement && statement.step() == SQLITE_ROW ? statement.integer(0) : -1;
  }
  int64_t records() {
    sql::Statement statement = db.prepare("SELECT count(*) FROM records");
    return statement && statement.step() == SQLITE_ROW ? statement.integer(0) : -1;
  }
  sql::Database db;
};

// Two sessions in two projects over the month; "Shop" is a client.
struct TwoSessions {
  explicit TwoSessions(TestEnvironment& env)
      : shop(env.logRoot() + "/-work-shop/s1.jsonl"), blog(env.logRoot() + "/-work-blog/s2.jsonl") {
    SessionLog(env.logRoot(), "-work-shop/s1.jsonl")
        .prompt("Add a checkout page")
        .usage({.date = kNow - 3600, .dollars = 2, .cwd = "/work/shop"})
        .usage({.date = kNow - 5 * kDay, .dollars = 3, .cwd = "/work/shop"});
    SessionLog(env.logRoot(), "-work-blog/s2.jsonl")
        .prompt("Write the launch post", "s2")
        .usage({.date = kNow - 7200, .dollars = 5, .cwd = "/work/blog", .session = "s2"})
        .usage({.date = kNow - 3 * kDay, .dollars = 1.5, .cwd = "/work/blog", .session = "s2"})
        .usage({.date = kNow - 10 * kDay, .dollars = 7, .cwd = "/work/blog", .session = "s2"});
    Store store(StoreMode::Passive, env.store());
    Settings settings = store.settings();
    settings.clientRules = {{Uuid::random(), "Shop", "shop"}, {Uuid::random(), "Blog", "blog"}};
    store.setSettings(settings);
  }
  std::string shop, blog;
};

// All time, as a store shows it after one synchronous scan: with the ledger
// (written afterwards), or keeping none at all.
double allTimeOf(TestEnvironment& env, bool ledger, Store::Kept* kept = nullptr) {
  StoreEnvironment world = env.store();
  if (!ledger) world.paths.dataFolder.clear();
  Store store(StoreMode::Passive, world);
  store.scanNow();
  store.saveHistory();
  if (kept) *kept = store.keptFromLedger();
  double total = 0;
  for (const UsageRecord& r : store.records())
    total += r.cost;
  return total;
}

TEST(History, ADeletedLogKeepsItsRecordsAndEveryFigure) {
  TestEnvironment env(kNow);
  TwoSessions logs(env);
  Store::Kept kept;
  const Figures before = scanOnce(env, &kept);
  EXPECT_EQ(before.records.size(), 5u);
  EXPECT_EQ(kept.count, 0u);

  fs::remove(logs.blog);
  EXPECT_EQ(scanOnce(env, &kept), before);
  EXPECT_EQ(kept.count, 3u);
  EXPECT_DOUBLE_EQ(kept.cost, 13.5);

  // The tray program starts from what the ledger kept, the deleted log's
  // records with the rest, before its scan has read anything.
  std::vector<size_t> sizes;
  Store live(StoreMode::Live, env.store());
  live.subscribe([&] { sizes.push_back(live.records().size()); });
  env.scheduler.runAll();
  EXPECT_EQ(figuresOf(live), before);
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes.front(), 5u) << "the kept records come first";
  EXPECT_EQ(sizes.back(), 5u);
  EXPECT_EQ(live.keptFromLedger().count, 3u);

  // Logs deleted while it runs change nothing either.
  fs::remove(logs.shop);
  env.scheduler.advance(30);
  env.scheduler.runAll();
  EXPECT_EQ(figuresOf(live), before);
  EXPECT_EQ(scanOnce(env, &kept), before);
  EXPECT_EQ(kept.count, 5u);
}

TEST(History, ATruncatedAndRewrittenLogKeepsWhatItNoLongerHolds) {
  TestEnvironment env(kNow);
  const std::string log = env.logRoot() + "/p/s.jsonl";
  writeFile(log, {usageLine("a", kNow - 300, 1000, 10), usageLine("b", kNow - 200, 2000),
                  usageLine("c", kNow - 100, 3000)});
  scanOnce(env);

  // Rewritten shorter: "a" again with a larger output count, and a new "d".
  writeFile(log, {usageLine("a", kNow - 300, 1000, 400), usageLine("d", kNow - 50, 4000)});
  Store::Kept kept;
  const Figures after = scanOnce(env, &kept);
  ASSERT_EQ(after.records.size(), 4u);
  EXPECT_EQ(after.records[0].substr(0, 15), "msg_a|req_a 176");
  EXPECT_NE(after.records[0].find(" 1000/400 "), std::string::npos) << after.records[0];
  EXPECT_EQ(kept.count, 2u);  // b and c
  EXPECT_NEAR(after.allTime, (1000 + 400 * 5 + 2000 + 3000 + 4000) / 1e6, 1e-12);

  // The ledger now knows the new file: the same figures again, and again.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(scanOnce(env, &kept), after);
    EXPECT_EQ(kept.count, 2u);
  }
  fs::remove(log);
  EXPECT_EQ(scanOnce(env, &kept), after);
  EXPECT_EQ(kept.count, 4u);
}

TEST(History, ALogRewrittenToAnySizeKeepsTheRecordsItNoLongerHolds) {
  struct Case {
    const char* name;
    std::vector<std::string> after;  // ids of the requests in the rewritten log, $5 each
    double allTime;
  } cases[] = {
      {"shorter", {"c"}, 15},
      {"same size", {"c", "d"}, 20},
      {"longer", {"c", "d", "e"}, 25},
      {"longer, first line kept", {"a", "c", "d"}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env(kNow);
    const std::string log = env.logRoot() + "/p/s.jsonl";
    writeFile(log, {usageLine("a", kNow - 300, 5'000'000), usageLine("b", kNow - 200, 5'000'000)});
    EXPECT_DOUBLE_EQ(allTimeOf(env, true), 10);
    std::vector<std::string> lines;
    for (const std::string& id : c.after)
      lines.push_back(usageLine(id, kNow - 100, 5'000'000));
    writeFile(log, lines);
    for (int run = 0; run < 2; ++run)
      EXPECT_DOUBLE_EQ(allTimeOf(env, true), c.allTime);
    fs::remove(log);
    EXPECT_DOUBLE_EQ(allTimeOf(env, true), c.allTime);
  }
}

TEST(History, AKeyInLedgerAndLogsCountsOnceWithTheLargerCounts) {
  TestEnvironment env(kNow);
  const std::string first = env.logRoot() + "/p/first.jsonl";
  const std::string second = env.logRoot() + "/p/second.jsonl";
  writeFile(first, {usageLine("k", kNow - 600, 1000, 0)});
  scanOnce(env);
  fs::remove(first);
  // The same message logged again elsewhere, with more output and less input.
  writeFile(second, {usageLine("k", kNow - 600, 500, 200)});

  const double merged = (1000 + 200 * 5) / 1e6;
  Store::Kept kept;
  Figures figures = scanOnce(env, &kept);
  ASSERT_EQ(figures.records.size(), 1u);
  EXPECT_NE(figures.records[0].find(" 1000/200 "), std::string::npos) << figures.records[0];
  EXPECT_DOUBLE_EQ(figures.allTime, merged);
  EXPECT_EQ(kept.count, 0u) << "the scanned version is the one counted";

  // The ledger took the larger counts too.
  fs::remove(second);
  figures = scanOnce(env, &kept);
  ASSERT_EQ(figures.records.size(), 1u);
  EXPECT_DOUBLE_EQ(figures.allTime, merged);
  EXPECT_EQ(kept.count, 1u);

  // A running store that finds a kept key in a log again swaps in the scan's
  // version, still with the larger counts, and counts it once.
  LiveStore live(env);
  ASSERT_EQ(live.store.records().size(), 1u);
  writeFile(second, {usageLine("k", kNow - 600, 10, 10)});
  live.refresh();
  ASSERT_EQ(live.store.records().size(), 1u);
  EXPECT_EQ(live.store.records()[0].tokens, (Tokens{1000, 200, 0, 0, 0}));
  EXPECT_EQ(live.store.keptFromLedger().count, 0u);
}

// A running store keeps the ledger's records in its figures as a report
// does, when the logs folder goes and a log comes back at its old path (with
// other contents) while it runs.
TEST(History, ARunningStoreCountsKeptRecordsAsAReportDoes) {
  for (const bool startFirst : {true, false}) {
    for (const bool sameLog : {true, false}) {
      SCOPED_TRACE(std::string(startFirst ? "started before" : "started after") +
                   " the folder went; " + (sameLog ? "the same log" : "another log") +
                   " comes back");
      TestEnvironment env(kNow);
      auto shop = [&] {
        fs::create_directories(env.logRoot() + "/-work-shop");
        if (sameLog) {
          std::ofstream(env.logRoot() + "/-work-shop/s1.jsonl", std::ios::app)
              << usageLine("a", kNow - 3600, 10'000'000) << '\n';
        } else {
          std::ofstream(env.logRoot() + "/-work-shop/s1.jsonl", std::ios::app)
              << usageLine("c", kNow - 600, 4'000'000) << '\n'
              << usageLine("d", kNow - 500, 1'000'000) << '\n';
        }
      };
      fs::create_directories(env.logRoot() + "/-work-shop");
      std::ofstream(env.logRoot() + "/-work-shop/s1.jsonl")
          << usageLine("a", kNow - 3600, 10'000'000) << '\n';
      fs::create_directories(env.logRoot() + "/-work-blog");
      std::ofstream(env.logRoot() + "/-work-blog/s2.jsonl")
          << usageLine("b", kNow - 1800, 15'000'000) << '\n';
      scanOnce(env);
      std::unique_ptr<LiveStore> live;
      if (startFirst) live = std::make_unique<LiveStore>(env);
      fs::remove_all(env.logRoot());
      if (!startFirst) live = std::make_unique<LiveStore>(env);
      live->refresh();
      shop();
      live->refresh();
      live->refresh();
      Store::Kept kept;
      const Figures reported = scanOnce(env, &kept);
      EXPECT_EQ(figuresOf(live->store).records, reported.records);
      EXPECT_EQ(live->store.keptFromLedger().count, kept.count);
    }
  }
}

// A running store notices on its next cycle a log rewritten in place at the
// same size, or replaced by a longer one under a new inode, and loses no
// record: the old ones count as kept, the new ones as found, as in a report.
TEST(History, ARunningStoreNoticesARewriteOfTheSameSizeOrByRename) {
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "replaced by rename" : "rewritten in place");
    TestEnvironment env(kNow);
    const std::string log = env.logRoot() + "/-work-shop/s1.jsonl";
    fs::create_directories(fs::path(log).parent_path());
    std::ofstream(log) << usageLine("a", kNow - 3600, 10'000'000) << '\n';
    LiveStore live(env);
    ASSERT_EQ(live.store.records().size(), 1u);
    if (rename) {
      std::ofstream(log + ".new") << usageLine("b", kNow - 600, 20'000'000) << '\n'
                                  << usageLine("c", kNow - 500, 1'000'000) << '\n';
      fs::rename(log + ".new", log);
    } else {
      std::fstream(log, std::ios::in | std::ios::out) << usageLine("b", kNow - 600, 20'000'000);
    }
    live.refresh();
    Store::Kept kept;
    const Figures reported = scanOnce(env, &kept);
    EXPECT_EQ(figuresOf(live.store).records, reported.records);
    EXPECT_EQ(live.store.keptFromLedger().count, kept.count);
    EXPECT_EQ(kept.count, 1u);
  }
}

TEST(History, AnUnchangedFolderWritesNothing) {
  TestEnvironment env(kNow);
  TwoSessions logs(env);
  scanOnce(env);
  LedgerWatcher watcher(env.ledgerPath());
  ASSERT_EQ(watcher.records(), 5);
  const int64_t version = watcher.version();

  scanOnce(env);
  LiveStore live(env);
  live.refresh();
  EXPECT_EQ(watcher.version(), version);

  SessionLog(env.logRoot(), "-work-shop/s1.jsonl").usage({.date = kNow - 60, .dollars = 1});
  live.refresh();
  EXPECT_NE(watcher.version(), version);
  EXPECT_EQ(watcher.records(), 6);
}

TEST(History, UnusableLedgersNeverCostAFigure) {
  for (const char* content : {"garbage", "foreign", "a link to a text file"}) {
    SCOPED_TRACE(content);
    TestEnvironment env(kNow);
    TwoSessions logs(env);
    fs::create_directories(env.paths.dataFolder);
    const std::string notes = env.home.path() + "/notes.txt";
    if (std::string(content) == "garbage") {
      std::ofstream(env.ledgerPath()) << std::string(3000, '#');
    } else if (std::string(content) == "foreign") {
      sqlite3* db = nullptr;
      sqlite3_open(env.ledgerPath().c_str(), &db);
      sqlite3_exec(db, "CREATE TABLE records (other TEXT)", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    } else {
      std::ofstream(notes) << "my notes";
      fs::permissions(notes, fs::perms(0644));
      fs::create_symlink(notes, env.ledgerPath());
    }
    std::ostringstream out, err;
    Report::run(out, err, env.store());
    EXPECT_EQ(err.str(), "zarnivel: " + env.ledgerPath() +
                             " was no usable ledger; it was moved to " + env.ledgerPath() +
                             ".unreadable\n");
    const Figures figures = scanOnce(env);
    EXPECT_EQ(figures.records.size(), 5u);
    EXPECT_TRUE(fs::exists(fs::symlink_status(env.ledgerPath() + ".unreadable")));
    EXPECT_EQ(LedgerWatcher(env.ledgerPath()).records(), 5);
    std::ostringstream again;
    Report::run(out, again, env.store());
    EXPECT_EQ(again.str(), "") << "said once";
    if (fs::exists(notes)) {
      // What the link pointed at is left as it was.
      EXPECT_EQ(fs::status(notes).permissions(), fs::perms(0644));
      std::ifstream in(notes);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "my notes");
    }
  }
}

// No ledger file and no folder for it while nothing is worth keeping; the
// first billed line makes them.
TEST(History, NoLedgerIsMadeWhileThereIsNothingToKeep) {
  TestEnvironment env(kNow);
  SessionLog(env.logRoot(), "-work-shop/s1.jsonl").prompt("hello");
  scanOnce(env);
  LiveStore live(env);
  live.refresh();
  EXPECT_FALSE(fs::exists(env.paths.dataFolder));

  SessionLog(env.logRoot(), "-work-shop/s1.jsonl").usage({.date = kNow - 60, .dollars = 2});
  live.refresh();
  EXPECT_EQ(LedgerWatcher(env.ledgerPath()).records(), 1);
  EXPECT_EQ(scanOnce(env).records.size(), 1u);
}

TEST(History, ALineDatedYearsAheadCountsAsNowAndNoKeptRowIsTakenOnTrust) {
  TestEnvironment env(kNow);
  TwoSessions logs(env);
  // A machine whose clock ran ahead logged one request in 2031.
  SessionLog(env.logRoot(), "-work-shop/s1.jsonl").usage({.date = 1'925'000'000, .dollars = 4});
  Store::Kept kept;
  const Figures figures = scanOnce(env, &kept);
  EXPECT_DOUBLE_EQ(figures.today, 2 + 5 + 4);
  fs::remove(logs.shop);
  Store store(StoreMode::Passive, env.store());
  store.scanNow();
  ASSERT_TRUE(store.currentWindow());
  EXPECT_LE(store.currentWindow()->end, kNow + 5 * 3600);
  EXPECT_EQ(figuresOf(store), figures);

  // Rows damaged in the file: each bad one is passed over, the rest count.
  {
    LedgerWatcher damage(env.ledgerPath());
    ASSERT_EQ(damage.db.exec("UPDATE records SET cost = 9e999 WHERE id = 1;"
                             "UPDATE records SET cost = -3 WHERE id = 2;"
                             "UPDATE records SET date = -9e999, output = -1 WHERE id = 3"),
              SQLITE_OK);
  }
  fs::remove(logs.blog);
  Store after(StoreMode::Passive, env.store());
  after.scanNow();
  double total = 0;
  for (const UsageRecord& r : after.records())
    total += r.cost;
  EXPECT_EQ(after.records().size(), 3u);
  EXPECT_TRUE(std::isfinite(total));
  EXPECT_GE(total, 0);
  EXPECT_FALSE(fs::exists(env.ledgerPath() + ".unreadable"));
}

// Runs `body` in a child process as the user "nobody" and returns what it
// returned (0-255), or -1 when it could not run as that user.
int asNobody(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(255);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(History, ALedgerThatCannotBeWrittenStillCountsAndIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* name;
    bool asNobody;
    std::function<void(const std::string&ledger)> make, undo;
    size_t kept;  // what the records kept from deleted logs still count
  } cases[] = {
      {"another user's file", true,
       [](const std::string& l) { fs::permissions(l, fs::perms(0644)); }, [](const std::string&) {},
       3},
      {"another user's private file", true, [](const std::string&) {}, [](const std::string&) {},
       0},
      {"a read-only folder", true,
       [](const std::string& l) {
         fs::permissions(l, fs::perms(0644));
         fs::permissions(fs::path(l).parent_path(), fs::perms(0555));
       },
       [](const std::string& l) { fs::permissions(fs::path(l).parent_path(), fs::perms(0700)); },
       3},
      {"an immutable file", false,
       [](const std::string& l) { ASSERT_EQ(std::system(("chattr +i '" + l + "'").c_str()), 0); },
       [](const std::string& l) { std::system(("chattr -i '" + l + "'").c_str()); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env(kNow);
    TwoSessions logs(env);
    scanOnce(env);
    fs::remove(logs.blog);
    const std::string ledger = env.ledgerPath();
    c.make(ledger);
    const std::string before = bytesOf(ledger);
    SessionLog(env.logRoot(), "-work-shop/s1.jsonl").usage({.date = kNow - 60, .dollars = 1});

    auto run = [&]() -> int {
      Store::Kept kept;
      const Figures figures = scanOnce(env, &kept);
      return figures.records.size() == 3 + kept.count ? static_cast<int>(kept.count) : 100;
    };
    if (c.asNobody) {
      // The logs readable to all, the data folder nobody's own unless the case says otherwise.
      const fs::path folder = fs::path(ledger).parent_path();
      fs::permissions(env.home.path(), fs::perms(0755));
      for (const auto& entry : fs::recursive_directory_iterator(env.home.path())) {
        if (entry.path() != ledger && entry.path() != folder)
          fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
      }
      if ((fs::status(folder).permissions() & fs::perms::owner_write) != fs::perms::none) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      }
      EXPECT_EQ(asNobody(run), static_cast<int>(c.kept));
    } else {
      EXPECT_EQ(run(), static_cast<int>(c.kept));
    }
    EXPECT_EQ(bytesOf(ledger), before) << "nothing written";
    EXPECT_FALSE(fs::exists(ledger + ".unreadable")) << "never set aside";
    c.undo(ledger);
    Store::Kept kept;
    scanOnce(env, &kept);
    EXPECT_EQ(kept.count, 3u) << "the history is whole once the ledger can be written again";
    EXPECT_EQ(LedgerWatcher(ledger).records(), 6);
  }
}

TEST(History, AnotherProcesssExclusiveLockHidesNoRecord) {
  TestEnvironment env(kNow);
  TwoSessions logs(env);
  scanOnce(env);
  fs::remove(logs.blog);
  sql::Database holder = sql::Database::open(env.ledgerPath(), 50, nullptr);
  ASSERT_EQ(holder.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN IMMEDIATE; COMMIT;"), SQLITE_OK);

  Store::Kept kept;
  EXPECT_EQ(scanOnce(env, &kept).records.size(), 5u);
  EXPECT_EQ(kept.count, 3u);
}

TEST(History, AFailedWriteKeepsEverythingForTheNextCycle) {
  TestEnvironment env(kNow);
  TwoSessions logs(env);
  const std::string share = env.home.path() + "/.local/share";
  fs::create_directories(env.home.path() + "/.local");
  std::ofstream(share) << "not a folder";

  LiveStore live(env);
  const Figures figures = figuresOf(live.store);
  EXPECT_EQ(figures.records.size(), 5u);
  live.refresh();
  EXPECT_EQ(figuresOf(live.store), figures);

  fs::remove(share);
  SessionLog(env.logRoot(), "-work-shop/s1.jsonl").usage({.date = kNow - 60, .dollars = 1});
  live.refresh();
  EXPECT_EQ(LedgerWatcher(env.ledgerPath()).records(), 6);
  EXPECT_FALSE(fs::exists(env.ledgerPath() + ".unreadable"));

  // Written whole: with every log gone, all six still count.
  fs::remove_all(env.logRoot());
  Store::Kept kept;
  EXPECT_EQ(scanOnce(env, &kept).records.size(), 6u);
  EXPECT_EQ(kept.count, 6u);
}

TEST(History, TwoStoresShareOneLedger) {
  TestEnvironment env(kNow);
  TwoSessions logs(env);
  LiveStore live(env);  // holds its ledger open from here on
  fs::remove(logs.blog);

  Store::Kept kept;
  EXPECT_EQ(scanOnce(env, &kept).records.size(), 5u);
  EXPECT_EQ(kept.count, 3u);

  SessionLog(env.logRoot(), "-work-new/s3.jsonl")
      .usage({.date = kNow - 60, .dollars = 1, .session = "s3"});
  live.refresh();
  scanOnce(env);
  live.refresh();
  fs::remove_all(env.logRoot());
  EXPECT_EQ(scanOnce(env, &kept).records.size(), 6u);
  EXPECT_EQ(kept.count, 6u);
  EXPECT_EQ(live.store.records().size(), 6u);
}

TEST(History, LinesWithoutMessageIdCountOnceThroughEveryRunAndPath) {
  TestEnvironment env(kNow);
  const std::string log = env.logRoot() + "/p/s.jsonl";
  // $5 each; the second line has no message id, the third repeats it byte for byte.
  nlohmann::json idless = nlohmann::json::parse(usageLine("x", kNow - 200, 5'000'000));
  idless["message"].erase("id");
  writeFile(log, {usageLine("a", kNow - 300, 5'000'000), idless.dump()});

  Store::Kept kept;
  EXPECT_DOUBLE_EQ(allTimeOf(env, true, &kept), 10);
  EXPECT_DOUBLE_EQ(allTimeOf(env, true, &kept), 10);
  EXPECT_EQ(kept.count, 0u);

  // The same logs through a second name for the home folder.
  TestEnvironment linked(kNow);
  const std::string alias = linked.home.path() + "/alias";
  fs::create_directory_symlink(env.home.path(), alias);
  linked.paths.home = alias;
  linked.paths.dataFolder = env.paths.dataFolder;
  EXPECT_DOUBLE_EQ(allTimeOf(linked, true, &kept), 10);
  EXPECT_EQ(kept.count, 0u) << "nothing was deleted";

  // Growing by a repeat of the same bytes: another request, counted once.
  SessionLog(env.logRoot(), "p/s.jsonl").raw(idless.dump());
  EXPECT_DOUBLE_EQ(allTimeOf(env, false), 15);
  EXPECT_DOUBLE_EQ(allTimeOf(env, true, &kept), 15);
  EXPECT_DOUBLE_EQ(allTimeOf(linked, true, &kept), 15);
  EXPECT_EQ(kept.count, 0u);

  fs::remove(log);
  EXPECT_DOUBLE_EQ(allTimeOf(env, true, &kept), 15);
  EXPECT_EQ(kept.count, 3u);
  EXPECT_EQ(LedgerWatcher(env.ledgerPath()).records(), 3);
}

// The ledger as versions before stable line keys left it: every line without
// a message id keyed "<random UUID>|<request id>".
void writeOldLedger(TestEnvironment& env) {
  Scanner scanner({env.logRoot()});
  const std::vector<UsageRecord> scanned = scanner.scan();
  std::vector<LedgerBatch> old;
  for (const Scanner::ReadFile& file : scanner.lastRead()) {
    LedgerBatch& batch = old.emplace_back();
    batch.path = file.path;
    batch.offset = file.offset;
    for (size_t i = file.firstRecord; i < file.firstRecord + file.records; ++i) {
      UsageRecord record = scanned[i];
      // usageLine() makes session "s-<id>" and request "req_<id>".
      if (record.key.view().starts_with("line:")) {
        record.key = Uuid::random().toString() + "|req_" + record.session.str().substr(2);
      }
      batch.records.push_back(record);
    }
  }
  ASSERT_TRUE(Ledger(env.ledgerPath()).write(old));
  // Those versions knew no one-time changes.
  sql::Database db = sql::Database::open(env.ledgerPath(), 50, nullptr);
  ASSERT_EQ(db.exec("DROP TABLE changes_done"), SQLITE_OK);
}

// Marks the re-keying done, or not, as a version without it leaves it.
void markRekeyed(const std::string& ledger, bool done) {
  sql::Database db = sql::Database::open(ledger, 50, nullptr);
  db.exec("CREATE TABLE IF NOT EXISTS changes_done (name TEXT PRIMARY KEY) WITHOUT ROWID");
  sql::Statement mark =
      db.prepare(done ? "INSERT INTO changes_done (name) VALUES (?1)"
                      : "DELETE FROM changes_done WHERE name = ?1");
  ASSERT_EQ(mark.bind(1, key_migration::kChange).run(), SQLITE_DONE);
}

// The records table as text, in key order.
std::vector<std::string> ledgerRows(const std::string& path) {
  sql::Database db = sql::Database::open(path, 50, nullptr);
  sql::Statement rows = db.prepare(
      "SELECT r.key, f.path, r.date, r.input, r.cost FROM records r JOIN files f "
      "ON f.id = r.file ORDER BY r.key");
  std::vector<std::string> out;
  while (rows && rows.step() == SQLITE_ROW) {
    out.push_back(std::string(rows.text(0)) + " " + std::string(rows.text(1)) + " " +
                  std::to_string(rows.real(2)) + " " + std::to_string(rows.integer(3)) + " " +
                  std::to_string(rows.real(4)));
  }
  return out;
}

TEST(History, RandomKeysOfAnEarlierVersionTakeTheirLinesStableKeysOnce) {
  for (const bool stableToo : {false, true}) {
    SCOPED_TRACE(stableToo ? "the lines held twice already" : "random keys only");
    TestEnvironment env(kNow);
    const std::string log = env.logRoot() + "/p/s.jsonl";
    const std::string gone = env.logRoot() + "/p/gone.jsonl";
    auto idless = [](const std::string& id, Instant date, int64_t input) {
      nlohmann::json line = nlohmann::json::parse(usageLine(id, date, input));
      line["message"].erase("id");
      return line.dump();
    };
    // $1 a million input tokens. A message id that looks like a random key
    // is a message id all the same, and "x" occurs twice byte for byte.
    nlohmann::json uuidId = nlohmann::json::parse(usageLine("u", kNow - 400, 1'000'000));
    uuidId["message"]["id"] = "0F3C2A6B-1D2E-4F5A-9B8C-7D6E5F4A3B2C";
    writeFile(log, {usageLine("a", kNow - 300, 5'000'000), uuidId.dump(),
                    idless("x", kNow - 200, 5'000'000), idless("x", kNow - 200, 5'000'000),
                    idless("y", kNow - 100, 2'000'000)});
    writeFile(gone, {idless("z", kNow - 500, 3'000'000)});
    writeOldLedger(env);
    const std::vector<std::string> old = ledgerRows(env.ledgerPath());
    const auto oldRandom = std::count_if(old.begin(), old.end(), [](const std::string& row) {
      return key_migration::isRandomLineKey(row);
    });
    ASSERT_EQ(old.size(), 6u);
    ASSERT_EQ(oldRandom, 5) << "the UUID message id too has the form";
    fs::remove(gone);  // its random key can no longer be told: it stays
    if (stableToo) {
      // A version with stable keys but without the re-keying ran once: the
      // log's id-less lines are held twice, with the readings it keeps.
      markRekeyed(env.ledgerPath(), true);
      allTimeOf(env, true);
      ASSERT_EQ(ledgerRows(env.ledgerPath()).size(), 9u);
      markRekeyed(env.ledgerPath(), false);
    }

    Store::Kept kept;
    EXPECT_DOUBLE_EQ(allTimeOf(env, true, &kept), 21);
    EXPECT_EQ(kept.count, 1u);
    const std::vector<std::string> migrated = ledgerRows(env.ledgerPath());
    ASSERT_EQ(migrated.size(), 6u);
    std::vector<std::string> keys;
    for (const std::string& row : migrated)
      keys.push_back(row.substr(0, row.find(' ')));
    auto count = [&](const std::function<bool(const std::string&)>& which) {
      return std::count_if(keys.begin(), keys.end(), which);
    };
    EXPECT_EQ(count([](const std::string& k) { return k.starts_with("line:"); }), 3);
    EXPECT_EQ(count([](const std::string& k) { return k == "msg_a|req_a"; }), 1);
    EXPECT_EQ(count([](const std::string& k) {
                return k == "0F3C2A6B-1D2E-4F5A-9B8C-7D6E5F4A3B2C|req_u";
              }),
              1);
    // And gone.jsonl's z, whose log is gone.
    EXPECT_EQ(count([](const std::string& k) {
                return key_migration::isRandomLineKey(k) && k.ends_with("|req_z");
              }),
              1);

    // Once only: a second run changes nothing.
    EXPECT_DOUBLE_EQ(allTimeOf(env, true, &kept), 21);
    EXPECT_EQ(ledgerRows(env.ledgerPath()), migrated);

    // The log deleted: each of its lines counts once.
    fs::remove(log);
    EXPECT_DOUBLE_EQ(allTimeOf(env, true, &kept), 21);
    EXPECT_EQ(kept.count, 6u);
  }
}

TEST(History, LogsUnderEveryRootAreReadAndEachKeyCountedOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> configDirs;  // below home
    size_t records;
  } cases[] = {
      {"defaults only", {}, 3},
      {"one config folder", {"/cfg-a"}, 4},
      {"a list", {"/cfg-a", "/cfg-b"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env(kNow);
    const std::string home = env.home.path();
    writeFile(home + "/.claude/projects/p/one.jsonl", {usageLine("1", kNow - 60, 1000)});
    writeFile(home + "/.config/claude/projects/p/two.jsonl", {usageLine("2", kNow - 60, 1000)});
    writeFile(home + "/cfg-a/projects/p/three.jsonl", {usageLine("3", kNow - 60, 1000)});
    writeFile(home + "/cfg-b/projects/p/four.jsonl", {usageLine("4", kNow - 60, 1000)});
    // One session kept in two roots.
    writeFile(home + "/.config/claude/projects/q/shared.jsonl", {usageLine("s", kNow - 60, 1000)});
    writeFile(home + "/.claude/projects/q/shared.jsonl", {usageLine("s", kNow - 60, 1000)});
    for (const std::string& dir : c.configDirs)
      env.paths.claudeConfigDirs.push_back(home + dir);

    Store store(StoreMode::Passive, env.store());
    store.scanNow();
    EXPECT_EQ(store.records().size(), c.records);
    EXPECT_EQ(store.scanner().duplicateLines(), 1);
  }

  // A root that is another under a second name is walked once.
  TestEnvironment linked(kNow);
  writeFile(linked.home.path() + "/.claude/projects/p/one.jsonl",
            {usageLine("1", kNow - 60, 1000)});
  fs::create_directories(linked.home.path() + "/.config");
  fs::create_directory_symlink(linked.home.path() + "/.claude",
                               linked.home.path() + "/.config/claude");
  Store once(StoreMode::Passive, linked.store());
  once.scanNow();
  EXPECT_EQ(once.records().size(), 1u);
  EXPECT_EQ(once.scanner().duplicateLines(), 0);

  TestEnvironment empty(kNow);
  empty.paths.claudeConfigDirs = {empty.home.path() + "/nowhere"};
  Store store(StoreMode::Passive, empty.store());
  store.scanNow();
  EXPECT_TRUE(store.records().empty());
}

}  // namespace
}  // namespace zarnivel
