/*
 * Keeps the sharing state of one computer in its SQLite ledger, next to the ledger's records,
 * files and texts tables. open accepts only an existing ledger file with the expected application
 * id and version; it can create the share tables and triggers, or open read-only for reading
 * arrivals. The ledger holds this computer's identity and sequence counter, how far each other
 * computer's segments were read, and which segments were written or are retiring. import stores a
 * whole batch in one transaction under a files row of its own per computer. arrivals and outbox
 * read only up to a stamp taken at the start, so later clearing removes just what was read.
 */
#include "core/share/share_ledger.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "core/history/record_merge.h"
#include "core/history/records_table.h"
#include "core/platform/uuid.h"

namespace zarnivel::share {

namespace {

constexpr int64_t kLedgerApplicationId = 1514947655;
constexpr int64_t kLedgerVersion = 1;
// Each other computer's records hang on a files row whose path is this prefix followed by the
// computer's id.
constexpr std::string_view kFilePrefix = records_table::kSharedFilePrefix;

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
  stamp TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (computer, segment)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS share_folders (
  computer TEXT PRIMARY KEY,
  stamp TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS share_written (
  segment TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS share_retiring (
  segment TEXT PRIMARY KEY,
  after REAL NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS share_flags (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS share_outbox (
  stamp INTEGER PRIMARY KEY AUTOINCREMENT,
  record INTEGER NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS share_arrivals (
  stamp INTEGER PRIMARY KEY AUTOINCREMENT,
  record INTEGER NOT NULL UNIQUE);
)";

// Selects the record columns from records r with their joins. `before` may add leading columns,
// which shifts where the record's columns start, and `after` adds joins and conditions.
std::string query(const char* before, const char* after = "") {
  return std::string(before) + records_table::kRecordColumns + " FROM records r" +
         records_table::kRecordJoins + after;
}

// Rolls back an open transaction unless committed.
class Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at the start, so a busy ledger fails here rather than
  // partway through. The object counts as open only if BEGIN succeeded.
  explicit Transaction(sql::Database& db, const char* begin = "BEGIN IMMEDIATE") : db_(db) {
    open_ = db_.exec(begin) == SQLITE_OK;
  }
  // Any early return without a commit undoes everything done since BEGIN.
  ~Transaction() {
    if (open_) db_.exec("ROLLBACK");
  }
  explicit operator bool() const { return open_; }
  bool commit() {
    if (!open_) return false;
    // The flag is cleared first, so the destructor never issues a second ROLLBACK after a failed
    // COMMIT, which rolls back here.
    open_ = false;
    if (db_.exec("COMMIT") == SQLITE_OK) return true;
    db_.exec("ROLLBACK");
    return false;
  }

 private:
  sql::Database& db_;
  bool open_ = false;
};

// A record read back, with the bounds an import applies.
std::optional<UsageRecord> boundedRecordOf(const sql::Statement& row, int first, Instant now) {
  // Rows outside the import bounds are dropped, and a date later than `now` is brought back to it.
  UsageRecord record = records_table::recordOf(row, first);
  if (!records_table::withinBounds(record)) return std::nullopt;
  record.date = records_table::notAhead(record.date, now);
  return record;
}

constexpr const char* kTableNames =
    "('share_identity', 'share_computers', 'share_segments', 'share_outbox', 'share_arrivals', "
    "'share_folders', 'share_written', 'share_retiring', 'share_flags')";
// Must match the number of names in kTableNames. The first version's five tables are checked
// against a literal 5 in hasTables.
constexpr int64_t kTableCount = 9;
// Those of the first version, enough for reading arrivals.
constexpr const char* kFirstTableNames =
    "('share_identity', 'share_computers', 'share_segments', 'share_outbox', 'share_arrivals')";

}  // namespace

// Does no I/O; nothing can be read until open succeeds.
ShareLedger::ShareLedger(std::string ledgerPath, int busyTimeoutMs)
    : path_(std::move(ledgerPath)), busyTimeoutMs_(busyTimeoutMs) {}

void ShareLedger::close() {
  db_.close();
  writable_ = false;
}

// True when every listed table exists. With `all`, share_segments must also have its stamp column,
// so a first-version ledger that open's ALTER has not yet upgraded counts as incomplete.
bool ShareLedger::hasTables(bool all) {
  sql::Statement count =
      db_.prepare((std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                               "name IN ") +
                   (all ? kTableNames : kFirstTableNames))
                      .c_str());
  if (!count || count.step() != SQLITE_ROW || count.integer(0) != (all ? kTableCount : 5)) {
    return false;
  }
  count = sql::Statement();
  return !all || static_cast<bool>(db_.prepare("SELECT stamp FROM share_segments"));
}

bool ShareLedger::open(bool create) {
  close();
  struct stat st;
  // Only a file the ledger has made: opening never creates one.
  if (path_.empty() || ::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto number = [&](const char* text) -> std::optional<int64_t> {
    sql::Statement statement = db_.prepare(text);
    if (!statement || statement.step() != SQLITE_ROW) return std::nullopt;
    return statement.integer(0);
  };
  // Only to read what arrived, a ledger that cannot be written is read as it
  // is (as the ledger reads it), so that other computers' records still count.
  using Access = sql::Database::Access;
  const Access tries[] = {Access::ReadWrite, Access::ReadOnly, Access::Immutable};
  std::optional<int64_t> application;
  Access access = Access::ReadWrite;
  // When creating, only read-write access is tried. Otherwise read-only and then immutable follow,
  // so a ledger that cannot be written can still be read.
  for (const Access attempt : std::span(tries, create ? 1 : 3)) {
    int code = SQLITE_OK;
    access = attempt;
    db_ = sql::Database::open(path_, busyTimeoutMs_, &code, access);
    // An access is kept only if the application id can be read through it; a connection that opens
    // but cannot query tries the next access.
    if (db_ && (application = number("PRAGMA application_id"))) break;
    close();
  }
  if (!db_ || application != kLedgerApplicationId ||
      number("PRAGMA user_version") != kLedgerVersion) {
    close();
    return false;
  }
  // Writable only when opened read-write. Only then is the file index ensured.
  if (hasTables(true)) {
    writable_ = create || access == Access::ReadWrite;
    if (writable_) keepFileIndex();
    return true;
  }
  if (!create) {
    // Made by an earlier version: enough to read what arrived.
    if (hasTables(false)) return true;
    close();
    return false;
  }
  // Schema and triggers are made in one transaction. IF NOT EXISTS leaves existing tables and
  // their rows as they are.
  Transaction transaction(db_);
  if (!transaction || db_.exec(kSchema) != SQLITE_OK ||
      db_.exec(records_table::kShareTriggers) != SQLITE_OK) {
    close();
    return false;
  }
  // Segments' stamps, missing in ledgers of the first version.
  if (!db_.prepare("SELECT stamp FROM share_segments") &&
      db_.exec("ALTER TABLE share_segments ADD COLUMN stamp TEXT NOT NULL DEFAULT ''") !=
          SQLITE_OK) {
    close();
    return false;
  }
  if (!transaction.commit()) {
    close();
    return false;
  }
  writable_ = true;
  keepFileIndex();
  return true;
}

void ShareLedger::keepFileIndex() {
  // Sharing counts and picks records by file on every import, which a new
  // ledger's first write leaves to be made when needed. Without it the same
  // queries read every record: a failure here costs time, not figures.
  db_.exec(records_table::kFileIndex);
}

// Returns this computer's id and name. On first use it stores a random UUID together with `name`,
// and after that `name` is ignored. Because of DO NOTHING and the second read, two processes
// racing here both return the id that was stored first.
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

// The counter is increased and read inside one write transaction, so two processes never get the
// same number. Starting from the default 0, the first call returns 1. Without an identity row the
// UPDATE changes nothing, the SELECT finds no row, and the result is absent.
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

// Gives this computer a new id and restarts its sequence at 0. The written and retiring lists and
// the written-seeded flag are cleared in the same transaction, and the new id is returned.
std::optional<std::string> ShareLedger::renewIdentity() {
  const std::string id = Uuid::random().toString();
  Transaction transaction(db_);
  if (!transaction) return std::nullopt;
  sql::Statement renew =
      db_.prepare("UPDATE share_identity SET computer = ?1, sequence = 0 WHERE id = 1");
  if (!renew || renew.bind(1, std::string_view(id)).run() != SQLITE_DONE) return std::nullopt;
  renew = sql::Statement();
  // The old id's segments are another computer's from now on.
  if (db_.exec("DELETE FROM share_written; DELETE FROM share_retiring; "
               "DELETE FROM share_flags WHERE name = 'written-seeded'") != SQLITE_OK ||
      !transaction.commit()) {
    return std::nullopt;
  }
  return id;
}

// Maps each segment name to its saved offset and stamp. Any step error gives absent rather than a
// partial map.
std::optional<std::map<std::string, SegmentSeen>> ShareLedger::segmentsOf(
    const std::string& computer) {
  sql::Statement rows =
      db_.prepare("SELECT segment, offset, stamp FROM share_segments WHERE computer = ?1");
  if (!rows) return std::nullopt;
  rows.bind(1, std::string_view(computer));
  std::map<std::string, SegmentSeen> seen;
  int code;
  while ((code = rows.step()) == SQLITE_ROW)
    seen[std::string(rows.text(0))] = {rows.integer(1), std::string(rows.text(2))};
  if (code != SQLITE_DONE) return std::nullopt;
  return seen;
}

// Each computer's saved folder stamp. As above, a step error gives absent.
std::optional<std::map<std::string, std::string>> ShareLedger::folderStamps() {
  sql::Statement rows = db_.prepare("SELECT computer, stamp FROM share_folders");
  if (!rows) return std::nullopt;
  std::map<std::string, std::string> stamps;
  int code;
  while ((code = rows.step()) == SQLITE_ROW)
    stamps[std::string(rows.text(0))] = std::string(rows.text(1));
  if (code != SQLITE_DONE) return std::nullopt;
  return stamps;
}

bool ShareLedger::setFolderStamp(const std::string& computer, const std::string& stamp) {
  sql::Statement set = db_.prepare(
      "INSERT INTO share_folders (computer, stamp) VALUES (?1, ?2) "
      "ON CONFLICT (computer) DO UPDATE SET stamp = excluded.stamp");
  // Adds the stamp, or replaces the one held for this computer.
  return set && set.bind(1, std::string_view(computer)).bind(2, std::string_view(stamp)).run() ==
                    SQLITE_DONE;
}

// The written-seeded flag tells an empty list that was never filled apart from one filled with no
// names. The flag is set only by markWritten.
std::optional<ShareLedger::Written> ShareLedger::written() {
  Written written;
  sql::Statement seeded = db_.prepare("SELECT 1 FROM share_flags WHERE name = 'written-seeded'");
  if (!seeded) return std::nullopt;
  const int code = seeded.step();
  if (code != SQLITE_ROW && code != SQLITE_DONE) return std::nullopt;
  written.seeded = code == SQLITE_ROW;
  sql::Statement rows = db_.prepare("SELECT segment FROM share_written");
  if (!rows) return std::nullopt;
  int step;
  while ((step = rows.step()) == SQLITE_ROW)
    written.names.emplace(rows.text(0));
  if (step != SQLITE_DONE) return std::nullopt;
  return written;
}

// Adds names, ignoring those already present. The seeded flag is set in the same transaction, even
// for an empty span, so it never exists without the names committed alongside it.
bool ShareLedger::markWritten(std::span<const std::string> names) {
  Transaction transaction(db_);
  if (!transaction) return false;
  sql::Statement mark =
      db_.prepare("INSERT INTO share_written (segment) VALUES (?1) ON CONFLICT DO NOTHING");
  if (!mark) return false;
  for (const std::string& name : names) {
    const int code = mark.bind(1, std::string_view(name)).run();
    mark.reset();
    if (code != SQLITE_DONE) return false;
  }
  mark = sql::Statement();
  return db_.exec(
             "INSERT INTO share_flags (name, value) VALUES ('written-seeded', '1') "
             "ON CONFLICT DO NOTHING") == SQLITE_OK &&
         transaction.commit();
}

// Maps each retiring segment name to its `after` instant.
std::optional<std::map<std::string, Instant>> ShareLedger::retiring() {
  sql::Statement rows = db_.prepare("SELECT segment, after FROM share_retiring");
  if (!rows) return std::nullopt;
  std::map<std::string, Instant> names;
  int code;
  while ((code = rows.step()) == SQLITE_ROW)
    names[std::string(rows.text(0))] = rows.real(1);
  if (code != SQLITE_DONE) return std::nullopt;
  return names;
}

// A name already retiring keeps the `after` it was given first.
bool ShareLedger::retire(std::span<const std::string> names, Instant after) {
  Transaction transaction(db_);
  if (!transaction) return false;
  sql::Statement add = db_.prepare(
      "INSERT INTO share_retiring (segment, after) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
  if (!add) return false;
  for (const std::string& name : names) {
    const int code = add.bind(1, std::string_view(name)).bind(2, after).run();
    add.reset();
    if (code != SQLITE_DONE) return false;
  }
  add = sql::Statement();
  return transaction.commit();
}

bool ShareLedger::forgetRetired(const std::string& name) {
  // The name stays among those written: should a sync tool bring the file
  // back, it is still this computer's own.
  sql::Statement forget = db_.prepare("DELETE FROM share_retiring WHERE segment = ?1");
  return forget && forget.bind(1, std::string_view(name)).run() == SQLITE_DONE;
}

// All names are removed together or none, in one transaction.
bool ShareLedger::forgetWritten(std::span<const std::string> names) {
  Transaction transaction(db_);
  if (!transaction) return false;
  sql::Statement forget = db_.prepare("DELETE FROM share_written WHERE segment = ?1");
  if (!forget) return false;
  for (const std::string& name : names) {
    const int code = forget.bind(1, std::string_view(name)).run();
    forget.reset();
    if (code != SQLITE_DONE) return false;
  }
  forget = sql::Statement();
  return transaction.commit();
}

// Finds or adds the row for `text` and returns its id, caching it. For example, the first call for
// a model name inserts it; later calls within the same import are answered from the cache.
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

// Stores one computer's batch in a single write transaction: its computer row, segment offsets,
// forgotten segments, folder stamp, new or raised records and arrival stamps. Any failure rolls
// all of it back, so offsets never move past records that were not stored.
bool ShareLedger::import(const std::string& computer, const std::optional<std::string>& name,
                         Instant updated, Instant now, std::span<const SegmentState> segments,
                         std::span<const std::string> gone, const std::string& folderStamp,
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
    // DO NOTHING followed by SELECT reuses a files row for this path that already exists.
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
    // With no name given, the computer's id is used as its name.
    if (!insert || insert.bind(1, std::string_view(computer))
                           .bind(2, std::string_view(name ? *name : computer))
                           .bind(3, *file)
                           .bind(4, updated)
                           .run() != SQLITE_DONE) {
      return false;
    }
  }
  // A null name keeps the held one through coalesce, and max keeps `updated` from going back. For
  // example, held 100 and given 90 stays 100.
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
      "INSERT INTO share_segments (computer, segment, offset, stamp) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (computer, segment) DO UPDATE SET offset = excluded.offset, "
      "stamp = excluded.stamp");
  if (!position) return false;
  for (const SegmentState& segment : segments) {
    const int code = position.bind(1, std::string_view(computer))
                         .bind(2, std::string_view(segment.segment))
                         .bind(3, segment.offset)
                         .bind(4, std::string_view(segment.stamp))
                         .run();
    position.reset();
    if (code != SQLITE_DONE) return false;
  }
  {
    // Segments gone from the folder (merged by their computer) are forgotten.
    sql::Statement forget =
        db_.prepare("DELETE FROM share_segments WHERE computer = ?1 AND segment = ?2");
    if (!forget) return false;
    for (const std::string& segment : gone) {
      const int code =
          forget.bind(1, std::string_view(computer)).bind(2, std::string_view(segment)).run();
      forget.reset();
      if (code != SQLITE_DONE) return false;
    }
  }
  // The folder stamp is saved in the same transaction as the offsets and records.
  if (!setFolderStamp(computer, folderStamp)) return false;

  sql::Statement insert = db_.prepare(records_table::kInsert);
  sql::Statement held = db_.prepare(records_table::kByKey);
  sql::Statement heldModel = db_.prepare(records_table::kModelOf);
  sql::Statement raise = db_.prepare(records_table::kUpdate);
  if (!insert || !held || !heldModel || !raise) return false;
  std::vector<int64_t> changed;  // record ids
  for (const UsageRecord& given : records) {
    // Records outside the bounds are skipped, but do not fail the import.
    if (!records_table::withinBounds(given)) continue;
    UsageRecord record = given;
    record.date = records_table::notAhead(record.date, now);
    const std::optional<int64_t> model = textId(record.model);
    const std::optional<int64_t> project = model ? textId(record.project) : std::nullopt;
    const std::optional<int64_t> session = project ? textId(record.session) : std::nullopt;
    // Each text id is looked up only if the one before it succeeded. A failure at any of them
    // aborts the whole import.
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
    // A change means the row was new. Otherwise the key is held already and is handled below.
    if (db_.changes() > 0) {
      changed.push_back(db_.lastInsertId());
      continue;
    }
    // Held already. Only the computer that brought it first changes it, and
    // only to larger counts: a record of this computer's logs (or of a third
    // computer) stays as it is whatever a segment says.
    code = held.bind(1, std::string_view(record.key)).step();
    if (code != SQLITE_ROW) return false;
    const int64_t id = held.integer(0);
    const int64_t heldFile = held.integer(1);
    const Counts heldCounts = records_table::countsAt(held, 2);
    held.reset();
    // Rows held under another files row, whether this computer's logs or a third computer's, are
    // never changed.
    if (heldFile != *file) continue;
    if (heldModel.bind(1, id).step() != SQLITE_ROW) return false;
    const std::string modelText(heldModel.text(0));
    heldModel.reset();
    const Counts merged = mergeCounts(modelText, heldCounts, {record.tokens, record.cost});
    // Counts that merge to what is already held are neither written nor announced.
    if (merged.tokens == heldCounts.tokens && merged.cost == heldCounts.cost) continue;
    raise.bind(1, id).bind(2, *file);
    code = records_table::bindCounts(raise, 3, merged).run();
    raise.reset();
    if (code != SQLITE_DONE) return false;
    changed.push_back(id);
  }

  // Every process that uses this ledger learns of the change from here.
  sql::Statement forget = db_.prepare("DELETE FROM share_arrivals WHERE record = ?1");
  sql::Statement arrive = db_.prepare("INSERT INTO share_arrivals (record) VALUES (?1)");
  if (!forget || !arrive) return false;
  for (const int64_t id : changed) {
    const int code = forget.bind(1, id).run();
    forget.reset();
    if (code != SQLITE_DONE || arrive.bind(1, id).run() != SQLITE_DONE) return false;
    arrive.reset();
  }
  return transaction.commit();
}

// Returns records whose arrival stamp is above `after`, up to the highest stamp at the start, and
// that stamp as the new mark. The deferred transaction makes the highest stamp and the rows come
// from one snapshot.
std::optional<Arrivals> ShareLedger::arrivals(int64_t after, Instant now) {
  Transaction transaction(db_, "BEGIN");
  if (!transaction) return std::nullopt;
  Arrivals arrivals;
  sql::Statement last = db_.prepare("SELECT coalesce(max(stamp), 0) FROM share_arrivals");
  if (!last || last.step() != SQLITE_ROW) return std::nullopt;
  arrivals.last = last.integer(0);
  last.reset();
  // Stamps below the mark: a new ledger; everything is new then.
  if (arrivals.last < after) after = 0;
  // The leading column is true when the record belongs to another computer, which moves the
  // record's own columns to start at index 1.
  sql::Statement rows = db_.prepare(
      query("SELECT r.file IN (SELECT file FROM share_computers), ",
            " JOIN share_arrivals a ON a.record = r.id WHERE a.stamp > ?1 AND a.stamp <= ?2")
          .c_str());
  if (!rows) return std::nullopt;
  rows.bind(1, after).bind(2, arrivals.last);
  int code;
  while ((code = rows.step()) == SQLITE_ROW) {
    // Rows stored before imports were bounded count for nothing.
    if (std::optional<UsageRecord> record = boundedRecordOf(rows, 1, now))
      arrivals.records.push_back({std::move(*record), rows.integer(0) != 0});
  }
  if (code != SQLITE_DONE) return std::nullopt;
  rows = sql::Statement();
  // The transaction only read, so its commit result does not affect what is returned.
  transaction.commit();
  return arrivals;
}

// Every row as a record, with columns starting at 0. Any step error gives absent.
std::optional<std::vector<UsageRecord>> ShareLedger::readRecords(sql::Statement& rows) {
  if (!rows) return std::nullopt;
  std::vector<UsageRecord> records;
  int code;
  while ((code = rows.step()) == SQLITE_ROW)
    records.push_back(records_table::recordOf(rows));
  if (code != SQLITE_DONE) return std::nullopt;
  return records;
}

// Ordered by name, then id. Each entry carries the number of records held under that computer's
// files row.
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

// Queues, in id order, every record not held under another computer's files row that is not
// already queued, so stamps follow record ids.
bool ShareLedger::queueAllOwn() {
  return db_.exec(
             "INSERT INTO share_outbox (record) SELECT id FROM records WHERE file NOT IN "
             "(SELECT file FROM share_computers) AND id NOT IN (SELECT record FROM "
             "share_outbox) ORDER BY id") == SQLITE_OK;
}

// Reads own queued records in stamp order up to the highest stamp at the start, returned as upTo.
// Passing that value to clearOutbox removes only these, while entries queued later stay.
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
  // Removes entries with stamps up to and including `upTo`; later ones stay queued.
  sql::Statement clear = db_.prepare("DELETE FROM share_outbox WHERE stamp <= ?1");
  return clear && clear.bind(1, upTo).run() == SQLITE_DONE;
}

}  // namespace zarnivel::share
