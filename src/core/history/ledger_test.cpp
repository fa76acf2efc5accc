/*
 * Tests for Ledger, run against a temporary folder through its public calls (write, files,
 * records, allRecords, recordsSince, open, close, takeSetAside). A Watcher connection or raw
 * sqlite3 calls stand in for another process or another program and read the file on disk
 * directly. The helpers give every record the same date, model, session and prompt, so each test
 * changes only keys, token counts, project and the log file. Some tests break the file on purpose:
 * they replace it, damage it, link it elsewhere, lock it, or cap file sizes in a forked child. The
 * last tests are table-driven checks of mergeCounts and recordsSince.
 */
#include "core/history/ledger.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "core/history/record_merge.h"
#include "core/history/sqlite.h"
#include "core/pricing/pricing.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kModel = "claude-haiku-4-5";  // $1 in, $5 out per million

// The cost comes from Pricing::requestCost on the same tokens, so the expected costs below are
// sums of per-token prices. The prompt is a phrase the first test searches for in the raw file
// bytes.
UsageRecord record(std::string key, Tokens tokens, std::string project = "/work/shop") {
  UsageRecord r;
  r.key = std::move(key);
  r.date = 1'765'800'000.25;
  r.model = kModel;
  r.tokens = tokens;
  r.cost = Pricing::requestCost(kModel, tokens, 1, 0);
  r.project = std::move(project);
  r.session = "3f1c9a2e-session";
  r.prompt = "Refactor the secret billing module";
  return r;
}

// The offset becomes the log file's recorded size, as the first test checks (120 written, size 120
// read back).
LedgerBatch batch(std::string path, uint64_t offset, std::vector<UsageRecord> records) {
  return {std::move(path), offset, std::move(records)};
}

// Reads the whole file as raw bytes. Tests use it to compare a file before and after, and to
// search it for text.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A second connection, as another process would have.
struct Watcher {
  // Opens with a 50 ms busy timeout. On a failed query or no row, number() gives -1 and text()
  // gives "", so a failure shows up as a mismatch rather than a crash.
  explicit Watcher(const std::string& path) : db(sql::Database::open(path, 50, nullptr)) {}
  int64_t number(const char* query) {
    sql::Statement statement = db.prepare(query);
    return statement && statement.step() == SQLITE_ROW ? statement.integer(0) : -1;
  }
  std::string text(const char* query) {
    sql::Statement statement = db.prepare(query);
    return statement && statement.step() == SQLITE_ROW ? std::string(statement.text(0)) : "";
  }
  sql::Database db;
};

// The ledger sits two folders below a fresh temporary folder, so Ledger has to make share/Zarnivel
// itself. Lock waits are 50 ms.
struct LedgerFixture {
  TempDir dir;
  std::string path = dir.path() + "/share/Zarnivel/ledger.sqlite3";
  Ledger ledger{path, 50};

  // Looks up the live file's id, then that id's records. Gives an empty vector when the ledger
  // cannot be read or the log file is unknown.
  std::vector<UsageRecord> recordsOf(const std::string& logPath) {
    std::optional<LedgerFiles> files = ledger.files();
    if (!files || !files->live.count(logPath)) return {};
    const int64_t id = files->live.at(logPath).id;
    return ledger.records({&id, 1}).value_or(std::vector<UsageRecord>());
  }
};

TEST(Ledger, KeepsEveryFieldButThePromptInAPrivateWalFile) {
  LedgerFixture f;
  const UsageRecord written = record("msg_1|req_1", {100, 20, 3, 4, 5});
  ASSERT_TRUE(f.ledger.write(std::vector{batch("/logs/a.jsonl", 120, {written})}));

  std::optional<LedgerFiles> files = f.ledger.files();
  ASSERT_TRUE(files);
  ASSERT_EQ(files->live.size(), 1u);
  EXPECT_EQ(files->live.at("/logs/a.jsonl").size, 120u);
  // The ledger keeps no prompt, so the record read back is the written one with an empty prompt.
  UsageRecord expected = written;
  expected.prompt = "";
  EXPECT_EQ(f.recordsOf("/logs/a.jsonl"), std::vector{expected});

  // The folder made for the ledger must be 0700 and the file 0600. The -wal file takes the
  // database file's mode.
  struct stat st;
  ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(f.path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((f.path + "-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Watcher(f.path).text("PRAGMA journal_mode"), "wal");
  // A raw byte search of both files shows the prompt never reached disk.
  for (const char* suffix : {"", "-wal"})
    EXPECT_EQ(contents(f.path + suffix).find("secret billing"), std::string::npos) << suffix;
}

TEST(Ledger, AKeyWrittenAgainKeepsTheLargerCountsAndAnEqualWriteChangesNothing) {
  LedgerFixture f;
  const std::string a = "/logs/a.jsonl";
  ASSERT_TRUE(f.ledger.write(std::vector{batch(a, 100, {record("k|1", {1000, 10, 0, 0, 0})})}));

  Watcher watcher(f.path);
  // data_version read on another connection changes only when some other connection commits a
  // change. Rewriting equal or smaller counts must commit nothing.
  const int64_t before = watcher.number("PRAGMA data_version");
  ASSERT_TRUE(f.ledger.write(std::vector{batch(a, 100, {record("k|1", {1000, 10, 0, 0, 0})})}));
  ASSERT_TRUE(f.ledger.write(std::vector{batch(a, 100, {record("k|1", {900, 5, 0, 0, 0})})}));
  EXPECT_EQ(watcher.number("PRAGMA data_version"), before) << "nothing differed";

  // Input larger here, output larger there: each count takes its maximum.
  ASSERT_TRUE(f.ledger.write(std::vector{batch(a, 150, {record("k|1", {400, 70, 0, 0, 0})})}));
  EXPECT_NE(watcher.number("PRAGMA data_version"), before);
  std::vector<UsageRecord> held = f.recordsOf(a);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].tokens, (Tokens{1000, 70, 0, 0, 0}));
  // 1000 input tokens at 1e-6 is 0.001, and 70 output tokens at 5e-6 is 0.00035. The cost follows
  // the merged counts.
  EXPECT_DOUBLE_EQ(held[0].cost, 0.001 + 0.00035);
  EXPECT_EQ(watcher.number("SELECT count(*) FROM records"), 1);

  // Found first in another file now: it moves there.
  ASSERT_TRUE(
      f.ledger.write(std::vector{batch("/logs/b.jsonl", 80, {record("k|1", {1, 1, 0, 0, 0})})}));
  // The key now sits under b.jsonl only.
  EXPECT_TRUE(f.recordsOf(a).empty());
  EXPECT_EQ(f.recordsOf("/logs/b.jsonl").size(), 1u);
}

TEST(Ledger, TheIndexByFileIsLeftOutOfAFirstWriteAndMadeByOneThatRetiresAFile) {
  LedgerFixture f;
  // Keys of the two files interleave, so that each file's rows lie apart.
  const std::string a = f.dir.path() + "/a.jsonl";
  // a.jsonl exists on disk with the 500 bytes that will be recorded for it.
  std::ofstream(a) << std::string(500, 'x');
  std::vector<UsageRecord> inA, inB;
  // Indexes divisible by 3 go to b: 67 keys for b and 133 for a, interleaved in key order.
  for (int i = 0; i < 200; ++i)
    (i % 3 ? inA : inB).push_back(record("k|" + std::to_string(i), {i + 1, 1, 0, 0, 0}));
  ASSERT_TRUE(f.ledger.write(std::vector{batch(a, 500, inA), batch("/logs/b.jsonl", 300, inB)}));
  Watcher watcher(f.path);
  const char* const index = "SELECT count(*) FROM sqlite_master WHERE name = 'records_by_file'";
  // The first write into an empty ledger adds no records_by_file index.
  EXPECT_EQ(watcher.number(index), 0);
  EXPECT_EQ(watcher.text("PRAGMA integrity_check"), "ok");
  auto byKey = [](std::vector<UsageRecord> records) {
    for (UsageRecord& r : records)
      r.prompt = "";
    std::sort(records.begin(), records.end(),
              [](const UsageRecord& a, const UsageRecord& b) { return a.key < b.key; });
    return records;
  };
  // Found by one pass over every record, and then through the index.
  for (const bool indexed : {false, true}) {
    // The first pass reads without the index. The second pass runs after the index is made and
    // must give the same rows.
    SCOPED_TRACE(indexed ? "with the index" : "without the index");
    EXPECT_EQ(byKey(f.recordsOf(a)), byKey(inA));
    EXPECT_EQ(byKey(f.recordsOf("/logs/b.jsonl")), byKey(inB));
    std::optional<LedgerFiles> files = f.ledger.files();
    const std::vector<int64_t> both{files->live.at(a).id, files->live.at("/logs/b.jsonl").id};
    EXPECT_EQ(f.ledger.records(both)->size(), 200u);
    if (indexed) break;

    // Into a table that holds rows the schema stays as it is...
    const int64_t schema = watcher.number("PRAGMA schema_version");
    ASSERT_TRUE(f.ledger.write(
        std::vector{batch("/logs/c.jsonl", 90, {record("k|new", {5, 5, 0, 0, 0})})}));
    EXPECT_EQ(watcher.number("PRAGMA schema_version"), schema);
    EXPECT_EQ(f.recordsOf("/logs/c.jsonl").size(), 1u);

    // ...until a write retires a file: b, rewritten shorter, keeps its old
    // records under the retired file.
    const std::string b = f.dir.path() + "/b.jsonl";
    std::ofstream(b) << std::string(300, 'x');
    ASSERT_TRUE(f.ledger.write(std::vector{batch(b, 300, {record("k|b", {1, 0, 0, 0, 0})})}));
    EXPECT_EQ(watcher.number(index), 0);
    // Cutting the file to 100 bytes, below the 300 recorded, makes the next write retire b. That
    // write creates the index.
    fs::resize_file(b, 100);
    ASSERT_TRUE(f.ledger.write(std::vector{batch(b, 100, {})}));
    EXPECT_EQ(watcher.number(index), 1);
    EXPECT_EQ(watcher.text("PRAGMA integrity_check"), "ok");
    // Column 3 of the query plan row is its detail text, which names the index the lookup by file
    // uses.
    sql::Statement plan =
        watcher.db.prepare("EXPLAIN QUERY PLAN SELECT key FROM records WHERE file = 1");
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan.step(), SQLITE_ROW);
    EXPECT_NE(std::string(plan.text(3)).find("records_by_file"), std::string::npos);
  }
}

TEST(Ledger, AFirstWriteKeepsWhatWritingItsFilesOneAfterAnotherKeeps) {
  // Into an empty table the rows go in many at a time. A key found in both
  // files ends as when the files come in separate writes: under the later
  // file, with the larger counts, and that file's date and texts.
  std::vector<UsageRecord> inA, inB;
  // a holds keys 0..149 and b holds keys 120..229. The 30 shared keys end under b, leaving a with
  // 120 and b with 110, as checked below.
  for (int i = 0; i < 150; ++i)
    inA.push_back(record("k|" + std::to_string(i), {i + 1, 10, 0, 0, 0}));
  for (int i = 120; i < 230; ++i) {
    UsageRecord r = record("k|" + std::to_string(i), {5, i, 0, 0, 0},
                           i % 2 ? "/work/shop" : "/work/other");
    // Dates differ by i % 3 and projects alternate, so a mismatch in which file's date and texts
    // win would show.
    r.date += i % 3;
    inB.push_back(r);
  }
  const std::vector batches{batch("/logs/a.jsonl", 500, inA), batch("/logs/b.jsonl", 300, inB)};
  // together writes both batches in one call; apart writes them in two calls. Their records must
  // match per file.
  LedgerFixture together, apart;
  ASSERT_TRUE(together.ledger.write(batches));
  for (const LedgerBatch& one : batches)
    ASSERT_TRUE(apart.ledger.write(std::span(&one, 1)));

  auto byKey = [](std::vector<UsageRecord> records) {
    std::sort(records.begin(), records.end(),
              [](const UsageRecord& a, const UsageRecord& b) { return a.key < b.key; });
    return records;
  };
  for (const char* log : {"/logs/a.jsonl", "/logs/b.jsonl"})
    EXPECT_EQ(byKey(together.recordsOf(log)), byKey(apart.recordsOf(log))) << log;
  EXPECT_EQ(together.recordsOf("/logs/a.jsonl").size(), 120u);
  EXPECT_EQ(together.recordsOf("/logs/b.jsonl").size(), 110u);
  // One row per key, numbered from 1 in key order.
  Watcher watcher(together.path);
  EXPECT_EQ(watcher.number("SELECT count(*) FROM records"), 230);
  // Ids run from 1 to 230 without gaps.
  EXPECT_EQ(watcher.number("SELECT min(id) = 1 AND max(id) = 230 FROM records"), 1);
  // Any row whose next id holds a key not larger than its own would be counted. Zero means ids
  // rise with the keys.
  EXPECT_EQ(watcher.number("SELECT count(*) FROM records a JOIN records b ON b.id = a.id + 1 "
                           "WHERE b.key <= a.key"),
            0);
  EXPECT_EQ(watcher.text("PRAGMA integrity_check"), "ok");
}

TEST(Ledger, AFirstWriteNumbersItsRowsInKeyOrder) {
  // Keys alike for more than eight bytes after what all of them share, keys
  // that end early or hold a zero byte, one key twice.
  const std::vector<std::string> keys{
      "msg_01ABCDEFGHIJz", "msg_01ABCDEFGHIJa", "msg_01ABCDEFGH", std::string("msg_01A\0B", 9),
      "msg_01B",           "msg_01A",           "msg_01ABCDEFGHIJ", "msg_01ABCDEFGHIJa"};
  std::vector<UsageRecord> records;
  // "msg_01ABCDEFGHIJa" appears twice, so the sorted unique list below has 7 keys.
  for (size_t i = 0; i < keys.size(); ++i)
    records.push_back(record(keys[i], {static_cast<int64_t>(i) + 1, 0, 0, 0, 0}));
  LedgerFixture f;
  ASSERT_TRUE(f.ledger.write(std::vector{batch("/logs/a.jsonl", 100, records)}));
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  Watcher watcher(f.path);
  sql::Statement rows = watcher.db.prepare("SELECT id, key FROM records ORDER BY id");
  std::vector<std::string> held;
  while (rows.step() == SQLITE_ROW) {
    // Ids count up from 1 with no gap, in key order.
    EXPECT_EQ(rows.integer(0), static_cast<int64_t>(held.size()) + 1);
    held.emplace_back(rows.text(1));
  }
  EXPECT_EQ(held, sorted);
}

TEST(Ledger, AShrunkFileIsRetiredWithTheRecordsNotFoundAgain) {
  LedgerFixture f;
  const std::string log = f.dir.path() + "/a.jsonl";
  // A real 300-byte file, so that cutting it later makes it shorter than recorded.
  std::ofstream(log) << std::string(300, 'x');
  ASSERT_TRUE(f.ledger.write(std::vector{
      batch(log, 300, {record("old|1", {1, 0, 0, 0, 0}), record("old|2", {2, 0, 0, 0, 0})})}));

  // Another process read further: as long as recorded, so not retired.
  ASSERT_TRUE(f.ledger.write(std::vector{batch(log, 200, {record("old|1", {1, 0, 0, 0, 0})})}));
  ASSERT_TRUE(f.ledger.files()->retired.empty());
  // The recorded size stays 300: a batch reporting 200 does not lower it.
  EXPECT_EQ(f.ledger.files()->live.at(log).size, 300u);

  // Once the file is really shorter than recorded, the write retires the old entry. old|1, found
  // again, moves to the live file. old|2 stays under the retired one.
  fs::resize_file(log, 100);
  ASSERT_TRUE(f.ledger.write(std::vector{batch(log, 100, {record("old|1", {1, 0, 0, 0, 0})})}));
  std::optional<LedgerFiles> files = f.ledger.files();
  ASSERT_EQ(files->retired.size(), 1u);
  EXPECT_EQ(files->live.at(log).size, 100u);
  std::vector<UsageRecord> retired = f.ledger.records(files->retired).value();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].key, "old|2");
  EXPECT_EQ(f.recordsOf(log).size(), 1u);
}

// Makes a database at `path` the way another program would.
void runSql(const std::string& path, const char* sql) {
  // Return codes are ignored, and the file is opened without Ledger's checks, as another program
  // would open it.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST(Ledger, ManyRowsReadInHalvesComeWholeInIdOrderSharingTheirTexts) {
  // Enough rows for the upper half to be read over a second connection.
  LedgerFixture f;
  // 90,000 rows, each with a later date and a key that sorts as its number does.
  constexpr int kRows = 90'000;
  std::vector<UsageRecord> records;
  for (int i = 0; i < kRows; ++i) {
    UsageRecord r = record("k|" + std::to_string(1'000'000 + i), {i + 1, 1, 0, 0, 0},
                           i % 3 ? "/work/shop" : "/work/other");
    r.date += i;
    records.push_back(std::move(r));
  }
  ASSERT_TRUE(f.ledger.write(std::vector{batch("/logs/a.jsonl", 1, records)}));
  // A negative input count marks row 80000 as damaged. allRecords leaves it out.
  runSql(f.path, "UPDATE records SET input = -5 WHERE id = 80000");  // a damaged row

  std::optional<std::vector<LedgerRecord>> all = f.ledger.allRecords(true);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), static_cast<size_t>(kRows - 1));
  for (size_t i = 0; i < all->size(); ++i) {
    // Index i maps to id i + 1 below 79,999, and to id i + 2 from there on, since id 80000 is
    // missing. For example, i = 79,999 gives id 80,001.
    const int64_t id = static_cast<int64_t>(i) + (i < 79'999 ? 1 : 2);
    const LedgerRecord& row = (*all)[i];
    ASSERT_EQ(row.id, id);
    // Keys sort as their numbers do, so ids follow the records' order.
    const UsageRecord& written = records[static_cast<size_t>(id - 1)];
    ASSERT_EQ(row.record.key, written.key) << id;
    ASSERT_EQ(row.record.tokens, written.tokens) << id;
    ASSERT_EQ(row.record.project, written.project) << id;
  }
  // The first and last rows have equal session and model identities, so repeated texts are shared
  // across the result.
  EXPECT_EQ(all->front().record.session.identity(), all->back().record.session.identity());
  EXPECT_EQ(all->front().record.model.identity(), all->back().record.model.identity());
}

TEST(Ledger, ALedgerWithoutFingerprintsIsUsedAsItIsAndGainsThem) {
  LedgerFixture f;
  const UsageRecord kept = record("msg_1|req_1", {100, 0, 0, 0, 0});
  ASSERT_TRUE(f.ledger.write(std::vector{batch("/logs/a.jsonl", 120, {kept})}));
  f.ledger.close();
  {
    // Dropping the column makes the file look like a ledger made before fingerprints existed.
    // addFingerprints must add the column back on the next open.
    Watcher older(f.path);  // as a ledger made before the column existed
    ASSERT_EQ(older.db.exec("ALTER TABLE files DROP COLUMN fingerprint"), SQLITE_OK);
  }
  ASSERT_EQ(f.recordsOf("/logs/a.jsonl").size(), 1u);
  std::optional<LedgerFiles> files = f.ledger.files();
  ASSERT_TRUE(files);
  // Rows from before the column have no fingerprint.
  EXPECT_FALSE(files->live.at("/logs/a.jsonl").fingerprint);

  LedgerBatch grown = batch("/logs/a.jsonl", 240, {record("msg_2|req_2", {50, 0, 0, 0, 0})});
  grown.fingerprint = 42;
  ASSERT_TRUE(f.ledger.write(std::vector{grown}));
  files = f.ledger.files();
  EXPECT_EQ(files->live.at("/logs/a.jsonl").fingerprint, 42);
  EXPECT_EQ(f.recordsOf("/logs/a.jsonl").size(), 2u);
  // A ledger that only lacks the column is upgraded, never set aside.
  EXPECT_FALSE(fs::exists(f.path + ".unreadable"));
}

TEST(Ledger, UnusableFilesAreKeptAsideAndANewLedgerStarted) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"not a database", [](const std::string& p) { std::ofstream(p) << std::string(4096, 'z'); }},
      {"another program's database",
       [](const std::string& p) { runSql(p, "CREATE TABLE notes (body TEXT)"); }},
      {"corrupt",
       [](const std::string& p) {
         {
           Ledger ledger(p);
           ledger.write(std::vector{batch("/l/a.jsonl", 9, {record("k|1", {1, 0, 0, 0, 0})})});
         }
         std::string bytes = contents(p);
         // Every byte from offset 100 onward is overwritten. The 100-byte SQLite header is kept,
         // so the file still opens as a database but its pages are damaged.
         for (size_t i = 100; i < bytes.size(); ++i)
           bytes[i] = static_cast<char>(i * 7);
         std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"a folder", [](const std::string& p) { fs::create_directories(p + "/inside"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerFixture f;
    fs::create_directories(fs::path(f.path).parent_path());
    c.make(f.path);
    // A folder has no contents to compare, so it is checked by what it holds.
    const bool folder = fs::is_directory(f.path);
    const std::string before = folder ? "" : contents(f.path);

    // Reading does not fail: the bad file is set aside and the ledger starts out empty.
    std::optional<LedgerFiles> files = f.ledger.files();
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->live.empty());
    EXPECT_TRUE(
        f.ledger.write(std::vector{batch("/l/b.jsonl", 5, {record("n|1", {1, 0, 0, 0, 0})})}));
    EXPECT_EQ(f.recordsOf("/l/b.jsonl").size(), 1u);
    const std::string kept = f.path + ".unreadable";
    if (folder) {
      EXPECT_TRUE(fs::is_directory(kept + "/inside"));
    } else {
      // The file set aside keeps every byte it had.
      EXPECT_TRUE(contents(kept) == before) << "kept as it was";
    }
  }
}

// A link the user made to their own ledger (a data folder on another disk)
// is followed, its history kept and added to; a link to anything else is set
// aside itself, and what it leads to is left as it was.
TEST(Ledger, ALinkToTheUsersOwnLedgerIsFollowedAndAnyOtherLinkSetAside) {
  LedgerFixture f;
  fs::create_directories(fs::path(f.path).parent_path());
  const std::string elsewhere = f.path + ".elsewhere";
  {
    // A real ledger of this user's, placed beside the path, for the link to lead to.
    Ledger ledger(elsewhere);
    ASSERT_TRUE(ledger.write(std::vector{batch("/l/a.jsonl", 9, {record("k|1", {1, 0, 0, 0, 0})})}));
  }
  // tryOpen follows this link: it leads to a regular, non-empty file owned by the effective user.
  fs::create_symlink(elsewhere, f.path);
  EXPECT_EQ(f.recordsOf("/l/a.jsonl").size(), 1u) << "the history is read through the link";
  EXPECT_TRUE(
      f.ledger.write(std::vector{batch("/l/b.jsonl", 5, {record("n|1", {1, 0, 0, 0, 0})})}));
  EXPECT_TRUE(f.ledger.takeSetAside().empty());
  EXPECT_TRUE(fs::is_symlink(f.path));
  f.ledger.close();
  Ledger direct(elsewhere);
  std::optional<LedgerFiles> files = direct.files();
  ASSERT_TRUE(files);
  // Both log files were written through the link into the target.
  EXPECT_EQ(files->live.size(), 2u) << "written where the link leads";

  const std::string notes = f.path + ".notes";
  std::ofstream(notes) << "my notes";
  // Three targets: a plain file that is no ledger, and two paths that do not exist. Each link must
  // be set aside in place of a new ledger.
  for (const std::string& target : {notes, f.path + ".nowhere", elsewhere + "-missing"}) {
    SCOPED_TRACE(target);
    LedgerFixture g;
    fs::create_directories(fs::path(g.path).parent_path());
    fs::create_symlink(target, g.path);
    EXPECT_TRUE(
        g.ledger.write(std::vector{batch("/l/c.jsonl", 5, {record("c|1", {1, 0, 0, 0, 0})})}));
    // The link itself is renamed. Its target is never moved.
    EXPECT_TRUE(fs::is_symlink(g.path + ".unreadable")) << "the link itself is set aside";
    EXPECT_FALSE(fs::is_symlink(g.path));
    EXPECT_EQ(g.recordsOf("/l/c.jsonl").size(), 1u);
  }
  EXPECT_EQ(contents(notes), "my notes");
}

TEST(Ledger, ALaterSchemaIsReadAsItIsAndNeverWrittenNorSetAside) {
  LedgerFixture f;
  ASSERT_TRUE(
      f.ledger.write(std::vector{batch("/l/a.jsonl", 9, {record("k|1", {1, 0, 0, 0, 0})})}));
  f.ledger.close();
  // user_version 7 is above kSchemaVersion. The writable connect declines the file, and the
  // read-only fallback accepts it because it has the stamp and a version of at least 1.
  runSql(f.path, "PRAGMA user_version = 7; ALTER TABLE records ADD COLUMN later TEXT");
  const std::string before = contents(f.path);

  EXPECT_EQ(f.recordsOf("/l/a.jsonl").size(), 1u);
  EXPECT_TRUE(f.ledger.readOnly());
  EXPECT_FALSE(
      f.ledger.write(std::vector{batch("/l/b.jsonl", 5, {record("n|1", {1, 0, 0, 0, 0})})}));
  f.ledger.close();
  // Reading left the file byte for byte as it was.
  EXPECT_EQ(contents(f.path), before);

  // Without the columns it needs, it is left alone and no ledger is used.
  runSql(f.path, "DROP TABLE records; CREATE TABLE records (x)");
  const std::string changed = contents(f.path);
  EXPECT_FALSE(f.ledger.files());
  EXPECT_EQ(contents(f.path), changed);
  EXPECT_FALSE(fs::exists(f.path + ".unreadable"));
}

TEST(Ledger, TwoProcessesMakingOneLedgerAtOnceNeverSetItAside) {
  TempDir dir;
  for (int round = 0; round < 40; ++round) {
    const std::string path = dir.path() + "/" + std::to_string(round) + "/ledger.sqlite3";
    std::atomic<int> ready{0};
    auto make = [&] {
      // A 2000 ms busy timeout lets each writer wait out the other's lock.
      Ledger ledger(path, 2000);
      ++ready;
      // Both threads spin until both ledgers exist, so their writes start together.
      while (ready < 2) {
      }
      // A write may lose the race for the lock and fail; the next one goes through.
      const std::string key = "k|" + std::to_string(ready.fetch_add(1));
      const std::vector batches{batch("/l/" + key + ".jsonl", 9,
                                      {record(key, {1, 0, 0, 0, 0}),
                                       record("k|both", {2, 0, 0, 0, 0})})};
      return ledger.write(batches) || ledger.write(batches);
    };
    std::future<bool> other = std::async(std::launch::async, make);
    EXPECT_TRUE(make());
    EXPECT_TRUE(other.get());
    EXPECT_FALSE(fs::exists(path + ".unreadable")) << "round " << round;
    // Whichever made the ledger, the other's write went into it.
    EXPECT_EQ(Watcher(path).number("SELECT count(*) FROM records"), 3) << "round " << round;
    // Neither writer left a fresh ".new-" file behind.
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
      EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
  }
}

TEST(Ledger, AFirstWriteThatCannotBeWrittenWholeLeavesNothingAndTheNextOneGoesThrough) {
  LedgerFixture f;
  std::vector<UsageRecord> records;
  for (int i = 0; i < 20'000; ++i)
    records.push_back(record("k|" + std::to_string(i), {i + 1, 1, 0, 0, 0}));
  const std::vector batches{batch("/logs/a.jsonl", 1, records)};
  const std::string folder = fs::path(f.path).parent_path().string();
  // In a child, files may grow to 256 KiB only, as on a full disk.
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit low{256 * 1024, RLIM_INFINITY};
    // Each exit code names the step that failed, so the parent's expected status of 0 shows which
    // step broke.
    if (::setrlimit(RLIMIT_FSIZE, &low) != 0) ::_exit(10);
    if (f.ledger.write(batches)) ::_exit(11);
    // The failed first write left no ledger at the path and no fresh file beside it.
    if (fs::exists(f.path)) ::_exit(12);
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().find(".new-") != std::string::npos) ::_exit(13);
    rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &none) != 0) ::_exit(14);
    if (!f.ledger.write(batches)) ::_exit(15);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // After the child ends, the ledger its second write made holds every record.
  EXPECT_EQ(Watcher(f.path).number("SELECT count(*) FROM records"), 20'000);
}

TEST(Ledger, AFirstWriteClearsOnlyTheFreshFilesOfEndedProcessesLeftForAnHour) {
  LedgerFixture f;
  fs::create_directories(fs::path(f.path).parent_path());
  // A child that has already exited and been reaped gives a pid whose kill(pid, 0) fails with
  // ESRCH.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string prefix = f.path + ".new-";
  const std::string left = prefix + std::to_string(ended) + "-1";
  const std::string recent = prefix + std::to_string(ended) + "-2";
  // The parent process is running, so its fresh file must be kept, however old it is.
  const std::string running = prefix + std::to_string(::getppid()) + "-1";
  // ".newer" lacks the ".new-" prefix and must never be swept.
  const std::string other = f.path + ".newer";
  for (const std::string& path : {left, recent, running, other}) {
    std::ofstream(path) << "partly written";
    // Every file but recent is backdated two hours, past the hour sweepFresh waits for.
    if (path != recent)
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  ASSERT_TRUE(
      f.ledger.write(std::vector{batch("/logs/a.jsonl", 1, {record("k|1", {1, 0, 0, 0, 0})})}));
  // Only the old file of the ended process is removed.
  EXPECT_FALSE(fs::exists(left));
  for (const std::string& path : {recent, running, other})
    EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(Watcher(f.path).text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Watcher(f.path).text("PRAGMA journal_mode"), "wal");
}

TEST(Ledger, AnEarlierUnreadableLedgerIsNeverReplaced) {
  LedgerFixture f;
  fs::create_directories(fs::path(f.path).parent_path());
  // ".unreadable" is already taken, so setAside must choose ".unreadable.2".
  std::ofstream(f.path + ".unreadable") << "first";
  std::ofstream(f.path) << std::string(2048, 'q');
  ASSERT_TRUE(f.ledger.files());
  EXPECT_EQ(contents(f.path + ".unreadable"), "first");
  EXPECT_EQ(contents(f.path + ".unreadable.2"), std::string(2048, 'q'));
}

TEST(Ledger, AFolderThatCannotBeMadeFailsEachCallUntilItCan) {
  LedgerFixture f;
  const std::string share = f.dir.path() + "/share";
  // A plain file named "share" blocks makeFolders. Each call fails and leaves the file untouched.
  std::ofstream(share) << "in the way";
  EXPECT_FALSE(f.ledger.open());
  EXPECT_FALSE(f.ledger.files());
  EXPECT_FALSE(
      f.ledger.write(std::vector{batch("/l/a.jsonl", 5, {record("k|1", {1, 0, 0, 0, 0})})}));
  EXPECT_EQ(contents(share), "in the way");

  // With the obstacle gone, the next write makes the folders and the ledger. Nothing was set
  // aside.
  fs::remove(share);
  EXPECT_TRUE(
      f.ledger.write(std::vector{batch("/l/a.jsonl", 5, {record("k|1", {1, 0, 0, 0, 0})})}));
  EXPECT_EQ(f.recordsOf("/l/a.jsonl").size(), 1u);
  EXPECT_FALSE(fs::exists(f.path + ".unreadable"));
}

TEST(Ledger, AWriterGivesUpWhileAnotherWritesAndReadersGoOn) {
  LedgerFixture f;
  ASSERT_TRUE(
      f.ledger.write(std::vector{batch("/l/a.jsonl", 5, {record("k|1", {1, 0, 0, 0, 0})})}));
  Watcher other(f.path);
  // The other connection holds the write lock with an open transaction until the COMMIT below.
  ASSERT_EQ(other.db.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  ASSERT_EQ(other.db.exec("INSERT INTO texts (text) VALUES ('held')"), SQLITE_OK);

  // Under WAL, reading still works while the other connection holds the write lock.
  EXPECT_EQ(f.recordsOf("/l/a.jsonl").size(), 1u);
  // The write gives up after its 50 ms wait. A busy failure closes nothing and sets nothing aside.
  EXPECT_FALSE(
      f.ledger.write(std::vector{batch("/l/b.jsonl", 5, {record("k|2", {1, 0, 0, 0, 0})})}));
  EXPECT_FALSE(fs::exists(f.path + ".unreadable"));

  ASSERT_EQ(other.db.exec("COMMIT"), SQLITE_OK);
  EXPECT_TRUE(
      f.ledger.write(std::vector{batch("/l/b.jsonl", 5, {record("k|2", {1, 0, 0, 0, 0})})}));
  EXPECT_EQ(f.recordsOf("/l/b.jsonl").size(), 1u);
}

TEST(Ledger, AFileSetAsideByAnotherProcessIsLeftThereAndANewOneUsed) {
  LedgerFixture f;
  ASSERT_TRUE(
      f.ledger.write(std::vector{batch("/l/a.jsonl", 5, {record("k|1", {1, 0, 0, 0, 0})})}));
  // Keeps a connection open to the file that is about to be moved.
  ASSERT_TRUE(f.ledger.files());  // held open, as by a running program
  // Does what another process's setAside would do, renaming the file and its journal files.
  fs::rename(f.path, f.path + ".unreadable");
  fs::rename(f.path + "-wal", f.path + ".unreadable-wal");
  fs::rename(f.path + "-shm", f.path + ".unreadable-shm");
  // The open connection's file is no longer at the path, so open() starts a new ledger there.
  EXPECT_TRUE(
      f.ledger.write(std::vector{batch("/l/b.jsonl", 5, {record("k|2", {1, 0, 0, 0, 0})})}));
  EXPECT_TRUE(f.recordsOf("/l/a.jsonl").empty());
  EXPECT_EQ(f.recordsOf("/l/b.jsonl").size(), 1u);
  // The old record stays in the renamed file.
  EXPECT_EQ(Watcher(f.path + ".unreadable").number("SELECT count(*) FROM records"), 1);
}

TEST(MergeCounts, LargerCountsWinAndTheCostFollows) {
  // Per-token prices of kModel, used to write the expected costs.
  const double in = 1e-6, out = 5e-6;  // haiku 4.5 per token
  struct Case {
    const char* name;
    Counts a, b;
    Tokens tokens;
    double cost;
  } cases[] = {
      {"equal: larger cost (web searches)",
       {{10, 1, 0, 0, 0}, 0.5},
       {{10, 1, 0, 0, 0}, 0.52},
       {10, 1, 0, 0, 0},
       0.52},
      {"one dominates",
       {{10, 1, 0, 0, 0}, 10 * in + out},
       {{20, 3, 0, 0, 0}, 20 * in + 3 * out},
       {20, 3, 0, 0, 0},
       20 * in + 3 * out},
      {"mixed, plain",
       {{1000, 0, 0, 0, 0}, 1000 * in},
       {{0, 1000, 0, 0, 0}, 1000 * out},
       {1000, 1000, 0, 0, 0},
       1000 * in + 1000 * out},
      {"mixed, fast mode",
       {{1000, 0, 0, 0, 0}, 2 * 1000 * in},
       {{0, 1000, 0, 0, 0}, 2 * 1000 * out},
       {1000, 1000, 0, 0, 0},
       2 * (1000 * in + 1000 * out)},
      {"mixed, web searches",
       {{1000, 0, 0, 0, 0}, 1000 * in + 0.02},
       {{0, 1000, 0, 0, 0}, 1000 * out},
       {1000, 1000, 0, 0, 0},
       0.02 + 1000 * in + 1000 * out},
  };
  for (const Case& c : cases) {
    const Counts merged = mergeCounts(kModel, c.a, c.b);
    EXPECT_EQ(merged.tokens, c.tokens) << c.name;
    EXPECT_NEAR(merged.cost, c.cost, 1e-12) << c.name;
    // Swapping the inputs gives the same tokens.
    EXPECT_EQ(mergeCounts(kModel, c.b, c.a).tokens, c.tokens) << c.name;
  }
  // For a model with no known price, the merged cost is 0.
  EXPECT_EQ(mergeCounts("gpt-unknown", {{5, 0, 0, 0, 0}, 0}, {{0, 5, 0, 0, 0}, 0}).cost, 0);
}

}  // namespace
}  // namespace zarnivel

namespace zarnivel {
namespace {

// The records of a period and the one older record that stands for the rest.
TEST(Ledger, RecordsSinceGiveThePeriodAndOneOlderRecord) {
  constexpr Instant kAt = 1'765'800'000.0;
  struct Case {
    const char* what;
    std::vector<Instant> dates;
    Instant since, before;
    std::vector<Instant> period;  // sorted
    std::vector<Instant> older;   // the older record given is one of these
  };
  // Dates are seconds after kAt. since starts the period, and an older record is picked from those
  // before `before`, or else the oldest outside the period.
  const Case cases[] = {
      {"an older one among the period's", {5, 40, 50, 60}, 30, 45, {40, 50, 60}, {}},
      {"any one before `before`", {5, 10, 50, 60}, 30, 45, {50, 60}, {5, 10}},
      {"none before `before`: the oldest", {35, 31, 50, 60}, 40, 30, {50, 60}, {31}},
      {"the period holds every record", {50, 60}, 30, 45, {50, 60}, {}},
      {"nothing in the period", {5}, 30, 45, {}, {5}},
      {"an empty ledger", {}, 30, 45, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LedgerFixture f;
    std::vector<UsageRecord> written;
    for (size_t i = 0; i < c.dates.size(); ++i) {
      written.push_back(record("k" + std::to_string(i), {1, 2, 0, 0, 0}));
      written.back().date = kAt + c.dates[i];
    }
    // The empty-ledger case writes nothing, so recordsSince runs against a ledger with no file.
    if (!written.empty()) {
      const LedgerBatch batches[] = {batch("/logs/a.jsonl", 10, written)};
      ASSERT_TRUE(f.ledger.write(batches));
    }
    const std::optional<std::vector<UsageRecord>> got =
        f.ledger.recordsSince(kAt + c.since, kAt + c.before);
    ASSERT_TRUE(got);
    std::vector<Instant> period, older;
    for (const UsageRecord& r : *got) {
      (r.date >= kAt + c.since ? period : older).push_back(r.date - kAt);
      EXPECT_EQ(r.project, "/work/shop");
      EXPECT_TRUE(r.prompt.empty());
    }
    std::sort(period.begin(), period.end());
    EXPECT_EQ(period, c.period);
    // At most one older record comes back, and none when the case lists none.
    ASSERT_EQ(older.size(), c.older.empty() ? 0u : 1u);
    if (!older.empty()) {
      EXPECT_NE(std::find(c.older.begin(), c.older.end(), older[0]), c.older.end());
    }
  }
}

}  // namespace
}  // namespace zarnivel
