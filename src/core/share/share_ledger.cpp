#include "core/share/share_ledger.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "core/history/record_merge.h"
#include "core/platform/uuid.h"

namespace zarnivel::share {

namespace {

constexpr int64_t kLedgerApplicationId = 1514947655;
constexpr int64_t kLedgerVersion = 1;
constexpr std::string_view kFilePrefix = "zarnivel-share:";

// Made once in a ledger, beside its own tables; the ledger never reads these.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS share_identity (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  computer TEXT NOT NULL,
  name TEXT NOT NULL,
  sequence INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS share_computers (
  computer TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  file INTEGER NOT NULL UNIQUE,
  updated REAL NOT NULL);
CREATE TABLE IF NOT EXISTS share_segments (
  computer TEXT NOT NULL,
  segment TEXT NOT NULL,
  offset INTEGER NOT NULL,
  PRIMARY KEY (computer, segment)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS share_outbox (
  stamp INTEGER PRIMARY KEY AUTOINCREMENT,
  record INTEGER NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS share_arrivals (
  stamp INTEGER PRIMARY KEY AUTOINCREMENT,
  record INTEGER NOT NULL UNIQUE);
CREATE TRIGGER IF NOT EXISTS share_own_added AFTER INSERT ON records
  WHEN NEW.file NOT IN (SELECT file FROM share_computers)
  BEGIN
    DELETE FROM share_outbox WHERE record = NEW.id;
    INSERT INTO share_outbox (record) VALUES (NEW.id);
  END;
CREATE TRIGGER IF NOT EXISTS share_own_changed
  AFTER UPDATE OF file, input, output, write5m, write1h, cache_read, cost ON records
  WHEN NEW.file NOT IN (SELECT file FROM share_computers)
  BEGIN
    DELETE FROM share_outbox WHERE record = NEW.id;
    INSERT INTO share_outbox (record) VALUES (NEW.id);
  END;
)";

// The columns of a record with its texts, for readRecords().
constexpr const char* kRecordColumns =
    "r.key, r.date, m.text, r.input, r.output, r.write5m, r.write1h, r.cache_read, r.cost, "
    "p.text, s.text";
constexpr const char* kRecordJoins =
    " JOIN texts m ON m.id = r.model JOIN texts p ON p.id = r.project"
    " JOIN texts s ON s.id = r.session";

std::string query(const char* before, const char* after = "") {
  return std::string(before) + kRecordColumns + " FROM records r" + kRecordJoins + after;
}

// Rolls back an open transaction unless committed.
class Transaction {
 public:
  explicit Transaction(sql::Database& db, const char* begin = "BEGIN IMMEDIATE") : db_(db) {
    open_ = db_.exec(begin) == SQLITE_OK;
  }
  ~Transaction() {
    if (open_) db_.exec("ROLLBACK");
  }
  explicit operator bool() const { return open_; }
  bool commit() {
    if (!open_) return false;
    open_ = false;
    if (db_.exec("COMMIT") == SQLITE_OK) return true;
    db_.exec("ROLLBACK");
    return false;
  }

 private:
  sql::Database& db_;
  bool open_ = false;
};

UsageRecord recordOf(const sql::Statement& row, int first = 0) {
  UsageRecord record;
  record.key = SharedText(row.text(first));
  record.date = row.real(first + 1);
  record.model = SharedText(row.text(first + 2));
  record.tokens = {row.integer(first + 3), row.integer(first + 4), row.integer(first + 5),
                   row.integer(first + 6), row.integer(first + 7)};
  record.cost = row.real(first + 8);
  record.project = SharedText(row.text(first + 9));
  record.session = SharedText(row.text(first + 10));
  return record;
}

}  // namespace

ShareLedger::ShareLedger(std::string ledgerPath, int busyTimeoutMs)
    : path_(std::move(ledgerPath)), busyTimeoutMs_(busyTimeoutMs) {}

void ShareLedger::close() {
  db_.close();
}

bool ShareLedger::hasTables() {
  sql::Statement count = db_.prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
      "('share_identity', 'share_computers', 'share_segments', 'share_outbox', "
      "'share_arrivals')");
  return count && count.step() == SQLITE_ROW && count.integer(0) == 5;
}

bool ShareLedger::open(bool create) {
  close();
  struct stat st;
  // Only a file the ledger has made: opening never creates one.
  if (path_.empty() || ::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int code = SQLITE_OK;
  db_ = sql::Database::open(path_, busyTimeoutMs_, &code);
  if (!db_) return false;
  auto number = [&](const char* text) -> std::optional<int64_t> {
    sql::Statement statement = db_.prepare(text);
    if (!statement || statement.step() != SQLITE_ROW) return std::nullopt;
    return statement.integer(0);
  };
  if (number("PRAGMA application_id") != kLedgerApplicationId ||
      number("PRAGMA user_version") != kLedgerVersion) {
    close();
    return false;
  }
  if (hasTables()) return true;
  if (!create) {
    close();
    return false;
  }
  Transaction transaction(db_);
  if (!transaction || db_.exec(kSchema) != SQLITE_OK || !transaction.commit()) {
    close();
    return false;
  }
  return true;
}

std::optional<std::pair<std::string, std::string>> ShareLedger::identity(std::string_view name) {
  auto read = [&]() -> std::optional<std::pair<std::string, std::string>> {
    sql::Statement row = db_.prepare("SELECT computer, name FROM share_identity WHERE id = 1");
    if (!row || row.step() != SQLITE_ROW) return std::nullopt;
    return std::make_pair(std::string(row.text(0)), std::string(row.text(1)));
  };
  if (auto held = read()) return held;
  const std::string id = Uuid::random().toString();
  sql::Statement insert = db_.prepare(
      "INSERT INTO share_identity (id, computer, name) VALUES (1, ?1, ?2) "
      "ON CONFLICT (id) DO NOTHING");
  if (!insert) return std::nullopt;
  if (insert.bind(1, std::string_view(id)).bind(2, name).run() != SQLITE_DONE) return std::nullopt;
  return read();  // another process may have made it first
}

std::optional<uint64_t> ShareLedger::nextSequence() {
  Transaction transaction(db_);
  if (!transaction) return std::nullopt;
  sql::Statement bump =
      db_.prepare("UPDATE share_identity SET sequence = sequence + 1 WHERE id = 1");
  sql::Statement read = db_.prepare("SELECT sequence FROM share_identity WHERE id = 1");
  if (!bump || !read || bump.run() != SQLITE_DONE || read.step() != SQLITE_ROW) {
    return std::nullopt;
  }
  const int64_t sequence = read.integer(0);
  read.reset();
  if (!transaction.commit()) return std::nullopt;
  return static_cast<uint64_t>(sequence);
}

std::optional<std::map<std::pair<std::string, std::string>, int64_t>> ShareLedger::readPositions() {
  sql::Statement rows = db_.prepare("SELECT computer, segment, offset FROM share_segments");
  if (!rows) return std::nullopt;
  std::map<std::pair<std::string, std::string>, int64_t> positions;
  int code;
  while ((code = rows.step()) == SQLITE_ROW)
    positions[{std::string(rows.text(0)), std::string(rows.text(1))}] = rows.integer(2);
  if (code != SQLITE_DONE) return std::nullopt;
  return positions;
}

std::optional<int64_t> ShareLedger::textId(std::string_view text) {
  auto known = textIds_.find(std::string(text));
  if (known != textIds_.end()) return known->second;
  auto remember = [&](int64_t id) {
    textIds_.emplace(std::string(text), id);
    return id;
  };
  sql::Statement find = db_.prepare("SELECT id FROM texts WHERE text = ?1");
  if (!find) return std::nullopt;
  const int code = find.bind(1, text).step();
  if (code == SQLITE_ROW) return remember(find.integer(0));
  if (code != SQLITE_DONE) return std::nullopt;
  sql::Statement insert = db_.prepare("INSERT INTO texts (text) VALUES (?1)");
  if (!insert || insert.bind(1, text).run() != SQLITE_DONE) return std::nullopt;
  return remember(db_.lastInsertId());
}

bool ShareLedger::import(const std::string& computer, const std::optional<std::string>& name,
                         Instant updated,
                         std::span<const std::pair<std::string, int64_t>> positions,
                         std::span<const UsageRecord> records) {
  // Ids handed out inside a transaction that is rolled back would be wrong.
  textIds_.clear();
  Transaction transaction(db_);
  if (!transaction) return false;

  // The computer's own files row, made when it is first seen.
  std::optional<int64_t> file;
  {
    sql::Statement known = db_.prepare("SELECT file FROM share_computers WHERE computer = ?1");
    if (!known) return false;
    const int code = known.bind(1, std::string_view(computer)).step();
    if (code == SQLITE_ROW)
      file = known.integer(0);
    else if (code != SQLITE_DONE)
      return false;
  }
  if (!file) {
    const std::string path = std::string(kFilePrefix) + computer;
    sql::Statement insertFile =
        db_.prepare("INSERT INTO files (path, size) VALUES (?1, 0) ON CONFLICT (path) DO NOTHING");
    sql::Statement fileId = db_.prepare("SELECT id FROM files WHERE path = ?1");
    if (!insertFile || !fileId || insertFile.bind(1, std::string_view(path)).run() != SQLITE_DONE ||
        fileId.bind(1, std::string_view(path)).step() != SQLITE_ROW) {
      return false;
    }
    file = fileId.integer(0);
    sql::Statement insert = db_.prepare(
        "INSERT INTO share_computers (computer, name, file, updated) VALUES (?1, ?2, ?3, ?4)");
    if (!insert || insert.bind(1, std::string_view(computer))
                           .bind(2, std::string_view(name ? *name : computer))
                           .bind(3, *file)
                           .bind(4, updated)
                           .run() != SQLITE_DONE) {
      return false;
    }
  }
  sql::Statement touch = db_.prepare(
      "UPDATE share_computers SET name = coalesce(?2, name), updated = max(updated, ?3) "
      "WHERE computer = ?1");
  if (!touch) return false;
  touch.bind(1, std::string_view(computer)).bind(3, updated);
  if (name)
    touch.bind(2, std::string_view(*name));
  else
    touch.bindNull(2);
  if (touch.run() != SQLITE_DONE) return false;

  sql::Statement position = db_.prepare(
      "INSERT INTO share_segments (computer, segment, offset) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (computer, segment) DO UPDATE SET offset = excluded.offset");
  if (!position) return false;
  for (const auto& [segment, offset] : positions) {
    const int code = position.bind(1, std::string_view(computer))
                         .bind(2, std::string_view(segment))
                         .bind(3, offset)
                         .run();
    position.reset();
    if (code != SQLITE_DONE) return false;
  }

  sql::Statement insert = db_.prepare(
      "INSERT INTO records (key, file, date, model, input, output, write5m, write1h, "
      "cache_read, cost, project, session) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11, ?12) ON CONFLICT (key) DO NOTHING");
  sql::Statement held = db_.prepare(
      "SELECT r.id, m.text, r.input, r.output, r.write5m, r.write1h, r.cache_read, r.cost "
      "FROM records r JOIN texts m ON m.id = r.model WHERE r.key = ?1");
  sql::Statement raise = db_.prepare(
      "UPDATE records SET input = ?2, output = ?3, write5m = ?4, write1h = ?5, cache_read = ?6, "
      "cost = ?7 WHERE id = ?1");
  if (!insert || !held || !raise) return false;
  std::vector<std::string> changed;
  for (const UsageRecord& record : records) {
    const std::optional<int64_t> model = textId(record.model);
    const std::optional<int64_t> project = model ? textId(record.project) : std::nullopt;
    const std::optional<int64_t> session = project ? textId(record.session) : std::nullopt;
    if (!session) return false;
    const Tokens& t = record.tokens;
    int code = insert.bind(1, std::string_view(record.key))
                   .bind(2, *file)
                   .bind(3, record.date)
                   .bind(4, *model)
                   .bind(5, t.input)
                   .bind(6, t.output)
                   .bind(7, t.write5m)
                   .bind(8, t.write1h)
                   .bind(9, t.cacheRead)
                   .bind(10, record.cost)
                   .bind(11, *project)
                   .bind(12, *session)
                   .run();
    insert.reset();
    if (code != SQLITE_DONE) return false;
    if (db_.changes() > 0) {
      changed.emplace_back(std::string_view(record.key));
      continue;
    }
    // Held already (here or from another computer): the larger counts win,
    // so a record's counts never go down.
    code = held.bind(1, std::string_view(record.key)).step();
    if (code != SQLITE_ROW) return false;
    const int64_t id = held.integer(0);
    const std::string heldModel(held.text(1));
    Counts heldCounts;
    heldCounts.tokens = {held.integer(2), held.integer(3), held.integer(4), held.integer(5),
                         held.integer(6)};
    heldCounts.cost = held.real(7);
    held.reset();
    const Counts merged = mergeCounts(heldModel, heldCounts, {record.tokens, record.cost});
    if (merged.tokens == heldCounts.tokens && merged.cost == heldCounts.cost) continue;
    const Tokens& m = merged.tokens;
    code = raise.bind(1, id)
               .bind(2, m.input)
               .bind(3, m.output)
               .bind(4, m.write5m)
               .bind(5, m.write1h)
               .bind(6, m.cacheRead)
               .bind(7, merged.cost)
               .run();
    raise.reset();
    if (code != SQLITE_DONE) return false;
    changed.emplace_back(std::string_view(record.key));
  }

  // Every process that uses this ledger learns of the change from here.
  sql::Statement forget = db_.prepare(
      "DELETE FROM share_arrivals WHERE record = (SELECT id FROM records WHERE key = ?1)");
  sql::Statement arrive =
      db_.prepare("INSERT INTO share_arrivals (record) SELECT id FROM records WHERE key = ?1");
  if (!forget || !arrive) return false;
  for (const std::string& key : changed) {
    const int code = forget.bind(1, std::string_view(key)).run();
    forget.reset();
    if (code != SQLITE_DONE || arrive.bind(1, std::string_view(key)).run() != SQLITE_DONE) {
      return false;
    }
    arrive.reset();
  }
  return transaction.commit();
}

std::optional<Arrivals> ShareLedger::arrivals(int64_t after) {
  Transaction transaction(db_, "BEGIN");
  if (!transaction) return std::nullopt;
  Arrivals arrivals;
  sql::Statement last = db_.prepare("SELECT coalesce(max(stamp), 0) FROM share_arrivals");
  if (!last || last.step() != SQLITE_ROW) return std::nullopt;
  arrivals.last = last.integer(0);
  last.reset();
  // Stamps below the mark: a new ledger; everything is new then.
  if (arrivals.last < after) after = 0;
  sql::Statement rows = db_.prepare(
      query("SELECT r.file IN (SELECT file FROM share_computers), ",
            " JOIN share_arrivals a ON a.record = r.id WHERE a.stamp > ?1 AND a.stamp <= ?2")
          .c_str());
  if (!rows) return std::nullopt;
  rows.bind(1, after).bind(2, arrivals.last);
  int code;
  while ((code = rows.step()) == SQLITE_ROW)
    arrivals.records.push_back({recordOf(rows, 1), rows.integer(0) != 0});
  if (code != SQLITE_DONE) return std::nullopt;
  rows = sql::Statement();
  transaction.commit();
  return arrivals;
}

std::optional<std::vector<UsageRecord>> ShareLedger::readRecords(sql::Statement& rows) {
  if (!rows) return std::nullopt;
  std::vector<UsageRecord> records;
  int code;
  while ((code = rows.step()) == SQLITE_ROW)
    records.push_back(recordOf(rows));
  if (code != SQLITE_DONE) return std::nullopt;
  return records;
}

std::optional<std::vector<ComputerSeen>> ShareLedger::computers() {
  sql::Statement rows = db_.prepare(
      "SELECT c.computer, c.name, c.updated, (SELECT count(*) FROM records r WHERE r.file = "
      "c.file) FROM share_computers c ORDER BY c.name, c.computer");
  if (!rows) return std::nullopt;
  std::vector<ComputerSeen> seen;
  int code;
  while ((code = rows.step()) == SQLITE_ROW) {
    seen.push_back({std::string(rows.text(0)), std::string(rows.text(1)),
                    static_cast<size_t>(rows.integer(3)), rows.real(2)});
  }
  if (code != SQLITE_DONE) return std::nullopt;
  return seen;
}

bool ShareLedger::queueAllOwn() {
  return db_.exec(
             "INSERT INTO share_outbox (record) SELECT id FROM records WHERE file NOT IN "
             "(SELECT file FROM share_computers) AND id NOT IN (SELECT record FROM "
             "share_outbox) ORDER BY id") == SQLITE_OK;
}

std::optional<Outbox> ShareLedger::outbox() {
  Transaction transaction(db_, "BEGIN");
  if (!transaction) return std::nullopt;
  Outbox outbox;
  sql::Statement last = db_.prepare("SELECT coalesce(max(stamp), 0) FROM share_outbox");
  if (!last || last.step() != SQLITE_ROW) return std::nullopt;
  outbox.upTo = last.integer(0);
  last.reset();
  sql::Statement rows = db_.prepare(
      query("SELECT ",
            " JOIN share_outbox o ON o.record = r.id WHERE o.stamp <= ?1 AND r.file NOT IN "
            "(SELECT file FROM share_computers) ORDER BY o.stamp")
          .c_str());
  if (!rows) return std::nullopt;
  rows.bind(1, outbox.upTo);
  std::optional<std::vector<UsageRecord>> records = readRecords(rows);
  if (!records) return std::nullopt;
  outbox.records = std::move(*records);
  rows = sql::Statement();
  transaction.commit();
  return outbox;
}

bool ShareLedger::clearOutbox(int64_t upTo) {
  sql::Statement clear = db_.prepare("DELETE FROM share_outbox WHERE stamp <= ?1");
  return clear && clear.bind(1, upTo).run() == SQLITE_DONE;
}

}  // namespace zarnivel::share
