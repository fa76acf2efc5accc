/*
 * SQL text for the records table and helpers that read rows, bind counts and check record values.
 * The table holds one row per message key, with model, project and session stored as ids into
 * texts and each row tied to a file. Row readers and binders take the index of the first column or
 * parameter, so one helper serves statements whose leading columns differ. Triggers queue each
 * insert or count change of a record whose file is not in share_computers into share_outbox.
 */
#include "core/history/records_table.h"

#include <cmath>

#include "core/scan/line_parser.h"

namespace zarnivel::records_table {

// The UNIQUE key column keeps at most one row per message.
const char* const kSchema = R"(
CREATE TABLE records (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  file INTEGER NOT NULL REFERENCES files (id),
  date REAL NOT NULL,
  model INTEGER NOT NULL REFERENCES texts (id),
  input INTEGER NOT NULL,
  output INTEGER NOT NULL,
  write5m INTEGER NOT NULL,
  write1h INTEGER NOT NULL,
  cache_read INTEGER NOT NULL,
  cost REAL NOT NULL,
  project INTEGER NOT NULL REFERENCES texts (id),
  session INTEGER NOT NULL REFERENCES texts (id));
CREATE INDEX records_by_file ON records (file);
)";

// These allow records_by_file to be dropped and created again. kHasFileIndex yields 1 while the
// index exists and 0 otherwise.
const char* const kDropFileIndex = "DROP INDEX IF EXISTS records_by_file";
const char* const kFileIndex = "CREATE INDEX IF NOT EXISTS records_by_file ON records (file)";
const char* const kHasFileIndex =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = "
    "'records_by_file')";

const char* const kOfFile =
    "SELECT key, date, model, input, output, write5m, write1h, cache_read, cost, project, "
    "session FROM records WHERE file = ?1";

// A key already present leaves its stored row unchanged and raises no error.
const char* const kInsert =
    "INSERT INTO records (key, file, date, model, input, output, write5m, write1h, "
    "cache_read, cost, project, session) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
    "?11, ?12) ON CONFLICT (key) DO NOTHING";

// Builds one INSERT with `rows` groups of 12 anonymous parameters, so parameter r * 12 + k + 1 is
// field k of row r; two rows take 24 parameters. It has no ON CONFLICT clause, so every key must
// be new, and rows must be at least 1 to give valid SQL.
std::string insertNew(size_t rows) {
  static_assert(kNewRowParameters == 12);
  std::string text =
      "INSERT INTO records (key, file, date, model, input, output, write5m, write1h, "
      "cache_read, cost, project, session) VALUES ";
  for (size_t r = 0; r < rows; ++r)
    text += r == 0 ? "(?,?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?,?)";
  return text;
}

// Columns 2 to 7 hold counts in countsAt order. The last column is 1 when the file's path starts
// with the 15-character share prefix, and 0 when it does not or when no file row matches, because
// the LEFT JOIN gives NULL and coalesce turns it into 0.
const char* const kByKey =
    "SELECT r.id, r.file, r.input, r.output, r.write5m, r.write1h, r.cache_read, r.cost, "
    "coalesce(substr(f.path, 1, 15) = 'zarnivel-share:', 0) FROM records r "
    "LEFT JOIN files f ON f.id = r.file WHERE r.key = ?1";
static_assert(kSharedFilePrefix.size() == 15);

const char* const kFieldsOf = "SELECT date, model, project, session FROM records WHERE id = ?1";

const char* const kAll =
    "SELECT key, date, model, input, output, write5m, write1h, cache_read, cost, project, "
    "session, id FROM records";

const char* const kAllWithFile =
    "SELECT key, date, model, input, output, write5m, write1h, cache_read, cost, project, "
    "session, file FROM records";

const char* const kModelOf =
    "SELECT m.text FROM records r JOIN texts m ON m.id = r.model WHERE r.id = ?1";

// kUpdate changes only the file and the counts, while kClaim rewrites every field except the key.
const char* const kUpdate =
    "UPDATE records SET file = ?2, input = ?3, output = ?4, write5m = ?5, write1h = ?6, "
    "cache_read = ?7, cost = ?8 WHERE id = ?1";

const char* const kClaim =
    "UPDATE records SET file = ?2, date = ?3, model = ?4, input = ?5, output = ?6, "
    "write5m = ?7, write1h = ?8, cache_read = ?9, cost = ?10, project = ?11, session = ?12 "
    "WHERE id = ?1";

// Deleting before inserting keeps a single outbox entry per record. An update that sets none of
// the listed columns queues nothing.
const char* const kShareTriggers = R"(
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

// These columns are in recordOf order from index 0. The inner joins drop any row whose model,
// project or session id has no text.
const char* const kRecordColumns =
    "r.key, r.date, m.text, r.input, r.output, r.write5m, r.write1h, r.cache_read, r.cost, "
    "p.text, s.text";
const char* const kRecordJoins =
    " JOIN texts m ON m.id = r.model JOIN texts p ON p.id = r.project"
    " JOIN texts s ON s.id = r.session";

// Reads five token columns in Tokens order (input, output, write5m, write1h, cacheRead) starting
// at `first`, then the cost at first + 5.
Counts countsAt(const sql::Statement& row, int first) {
  return {{row.integer(first), row.integer(first + 1), row.integer(first + 2),
           row.integer(first + 3), row.integer(first + 4)},
          row.real(first + 5)};
}

// Binds six parameters starting at `first`, in the same order countsAt reads them, and returns the
// statement so calls can be chained.
sql::Statement& bindCounts(sql::Statement& statement, int first, const Counts& counts) {
  const Tokens& t = counts.tokens;
  return statement.bind(first, t.input)
      .bind(first + 1, t.output)
      .bind(first + 2, t.write5m)
      .bind(first + 3, t.write1h)
      .bind(first + 4, t.cacheRead)
      .bind(first + 5, counts.cost);
}

UsageRecord recordOf(const sql::Statement& row, int first) {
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

namespace {

// Year 0000 to 9999, as the log timestamps can say.
constexpr double kEarliest = -62'167'219'200.0;
constexpr double kLatest = 253'402'300'800.0;

}  // namespace

// Rejects a NaN or infinite date or cost, a date outside the range, and any negative count or
// cost. It sets no upper limits.
bool plausible(const UsageRecord& r) {
  const Tokens& t = r.tokens;
  return std::isfinite(r.date) && r.date >= kEarliest && r.date < kLatest &&
         std::isfinite(r.cost) && r.cost >= 0 && t.input >= 0 && t.output >= 0 && t.write5m >= 0 &&
         t.write1h >= 0 && t.cacheRead >= 0;
}

// Adds the upper caps kCostLimit and kTokenLimit to the plausible checks.
bool withinBounds(const UsageRecord& r) {
  const Tokens& t = r.tokens;
  return plausible(r) && r.cost <= kCostLimit && t.input <= kTokenLimit &&
         t.output <= kTokenLimit && t.write5m <= kTokenLimit && t.write1h <= kTokenLimit &&
         t.cacheRead <= kTokenLimit;
}

// A date more than kLatestAhead past now becomes now. A date at exactly now + kLatestAhead, or
// earlier, is kept as it is.
Instant notAhead(Instant date, Instant now) {
  return date > now + kLatestAhead ? now : date;
}

}  // namespace zarnivel::records_table
