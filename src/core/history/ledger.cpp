#include "core/history/ledger.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <string_view>
#include <utility>

#include "core/scan/log_fingerprint.h"
#include "core/history/record_merge.h"
#include "core/history/records_table.h"
#include "core/platform/clock.h"
#include "core/platform/move_into_order.h"
#include "core/platform/radix_sort.h"
#include "core/scan/line_parser.h"

namespace zarnivel {
namespace {

// True when the file at `path` is now shorter than `size` bytes, or gone.
bool shorterThan(const std::string& path, int64_t size) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 || st.st_size < size;
}

void bindFingerprint(sql::Statement& statement, int index, std::optional<int64_t> fingerprint) {
  if (fingerprint) {
    statement.bind(index, *fingerprint);
  } else {
    statement.bindNull(index);
  }
}

using records_table::plausible;

// A date more than a day ahead of the system clock, as the scanner dates one
// it cannot take: now.
Instant notAhead(Instant date) {
  return records_table::notAhead(date, SystemClock::instance().now());
}

Counts countsOf(const UsageRecord& record) {
  return {record.tokens, record.cost};
}

}  // namespace

struct Ledger::Statements {
  sql::Statement begin, commit, rollback;
  sql::Statement allFiles, fileByPath, insertFile, setFileSize, retireFile, dropEmptyRetired;
  sql::Statement textByContent, insertText, textOfId;
  sql::Statement recordsOfFile, insertRecord, recordByKey, updateRecord, claimRecord, fieldsOf;
  sql::Statement allRecords, allReadings, readingOfFile, putReading, dropReading, dropRetiredReadings;
  sql::Statement hasFileIndex, allRecordsWithFile;

  // Prepares every statement, or only those that read; SQLITE_OK or the
  // first failure. A ledger read as it is may lack the fingerprint column.
  int prepare(sql::Database& db, bool readOnly) {
    struct Entry {
      sql::Statement* statement;
      const char* text;
    };
    if (readOnly) {
      const bool fingerprints = static_cast<bool>(db.prepare("SELECT fingerprint FROM files"));
      const Entry reads[] = {
          {&allFiles, fingerprints ? "SELECT id, path, size, fingerprint, 0 FROM files"
                                   : "SELECT id, path, size, NULL, 0 FROM files"},
          {&textOfId, "SELECT text FROM texts WHERE id = ?1"},
          {&recordsOfFile, records_table::kOfFile},
          {&allRecords, records_table::kAll},
          {&hasFileIndex, records_table::kHasFileIndex},
          {&allRecordsWithFile, records_table::kAllWithFile},
      };
      for (const Entry& entry : reads) {
        int code = SQLITE_OK;
        *entry.statement = db.prepare(entry.text, &code);
        if (code != SQLITE_OK) return code;
      }
      // A ledger of another schema keeps no readings we could trust.
      allReadings = db.prepare("SELECT file, memory FROM readings");
      return SQLITE_OK;
    }
    const Entry entries[] = {
        {&begin, "BEGIN IMMEDIATE"},
        {&commit, "COMMIT"},
        {&rollback, "ROLLBACK"},
        {&allFiles,
         "SELECT id, path, size, fingerprint, "
         "EXISTS (SELECT 1 FROM readings WHERE readings.file = files.id) FROM files"},
        {&fileByPath, "SELECT id, size, fingerprint FROM files WHERE path = ?1"},
        {&insertFile, "INSERT INTO files (path, size, fingerprint) VALUES (?1, ?2, ?3)"},
        {&setFileSize, "UPDATE files SET size = ?2, fingerprint = ?3 WHERE id = ?1"},
        {&retireFile, "UPDATE files SET path = NULL WHERE id = ?1"},
        {&dropEmptyRetired,
         "DELETE FROM files WHERE path IS NULL AND NOT EXISTS "
         "(SELECT 1 FROM records WHERE records.file = files.id)"},
        {&textByContent, "SELECT id FROM texts WHERE text = ?1"},
        {&insertText, "INSERT INTO texts (text) VALUES (?1)"},
        {&textOfId, "SELECT text FROM texts WHERE id = ?1"},
        {&recordsOfFile, records_table::kOfFile},
        {&insertRecord, records_table::kInsert},
        {&recordByKey, records_table::kByKey},
        {&updateRecord, records_table::kUpdate},
        {&claimRecord, records_table::kClaim},
        {&fieldsOf, records_table::kFieldsOf},
        {&allRecords, records_table::kAll},
        {&hasFileIndex, records_table::kHasFileIndex},
        {&allRecordsWithFile, records_table::kAllWithFile},
        {&allReadings, "SELECT file, memory FROM readings"},
        {&readingOfFile, "SELECT memory FROM readings WHERE file = ?1"},
        {&putReading, "INSERT OR REPLACE INTO readings (file, memory) VALUES (?1, ?2)"},
        {&dropReading, "DELETE FROM readings WHERE file = ?1"},
        {&dropRetiredReadings,
         "DELETE FROM readings WHERE file IN (SELECT id FROM files WHERE path IS NULL)"},
    };
    for (const Entry& entry : entries) {
      int code = SQLITE_OK;
      *entry.statement = db.prepare(entry.text, &code);
      if (code != SQLITE_OK) return code;
    }
    return SQLITE_OK;
  }
};

Ledger::Ledger(std::string path, int busyTimeoutMs)
    : file_(std::move(path), busyTimeoutMs,
            {[this](sql::Database& db, bool readOnly) { return prepare(db, readOnly); },
             [this] { release(); }}) {}

Ledger::~Ledger() {
  close();
}

void Ledger::close() {
  file_.close();
}

int Ledger::prepare(sql::Database& db, bool readOnly) {
  statements_ = std::make_unique<Statements>();
  return statements_->prepare(db, readOnly);
}

void Ledger::release() {
  statements_.reset();  // statements go before their connection
  textIds_.clear();
  textsById_.clear();
}

std::optional<LedgerFiles> Ledger::files() {
  if (!open()) return absent() ? std::optional<LedgerFiles>(LedgerFiles()) : std::nullopt;
  LedgerFiles files;
  sql::Statement& all = statements_->allFiles;
  int code;
  while ((code = all.step()) == SQLITE_ROW) {
    if (all.isNull(1)) {
      files.retired.push_back(all.integer(0));
    } else {
      LedgerFiles::File& file = files.live[std::string(all.text(1))];
      file.id = all.integer(0);
      file.size = static_cast<uint64_t>(all.integer(2));
      if (!all.isNull(3)) file.fingerprint = all.integer(3);
      file.reading = all.integer(4) != 0;
    }
  }
  all.reset();
  if (code != SQLITE_DONE) {
    failed(code);
    return std::nullopt;
  }
  return files;
}

std::optional<SharedText> Ledger::textById(int64_t id) {
  auto known = textsById_.find(id);
  if (known != textsById_.end()) return known->second;
  sql::Statement& statement = statements_->textOfId;
  statement.bind(1, id);
  const int code = statement.step();
  // A text that has gone missing reads as empty rather than losing its record.
  std::optional<SharedText> text;
  if (code == SQLITE_ROW) text = SharedText(std::string(statement.text(0)));
  if (code == SQLITE_DONE) text = SharedText();
  statement.reset();
  if (!text) {
    lastError_ = code;
    return std::nullopt;
  }
  textsById_.emplace(id, *text);
  return text;
}

namespace {

// Fills the fields of `record` that row `rows` (of the columns of
// records_table::kOfFile, which kAll and kAllWithFile begin with) holds by
// value; false for a damaged row, which costs itself and nothing more.
bool valuesOfRow(const sql::Statement& rows, TextPack& keys, Instant now, UsageRecord& record) {
  record.date = rows.real(1);
  record.tokens = {rows.integer(3), rows.integer(4), rows.integer(5), rows.integer(6),
                   rows.integer(7)};
  record.cost = rows.real(8);
  if (!plausible(record)) return false;
  record.key = keys.add(rows.text(0));
  record.date = records_table::notAhead(record.date, now);
  return true;
}

}  // namespace

std::optional<std::vector<UsageRecord>> Ledger::records(std::span<const int64_t> fileIds) {
  std::vector<UsageRecord> records;
  if (fileIds.empty()) return records;
  if (!open()) return absent() ? std::optional(std::move(records)) : std::nullopt;
  // The row at hand as a record, unless damaged (it costs itself, nothing
  // more); SQLITE_ROW, or the failure.
  TextsById texts;
  const Instant now = SystemClock::instance().now();
  auto take = [&](const sql::Statement& rows) {
    UsageRecord record;
    if (!valuesOfRow(rows, texts.keys, now, record)) return SQLITE_ROW;
    if (!texts.give(*this, rows.integer(2), rows.integer(9), rows.integer(10), record))
      return lastError_;
    records.push_back(std::move(record));
    return SQLITE_ROW;
  };
  auto done = [this](sql::Statement& rows, int code) {
    rows.reset();
    if (code == SQLITE_DONE) return true;
    failed(code);
    return false;
  };

  sql::Statement& has = statements_->hasFileIndex;
  const int found = has.step();
  const bool indexed = found == SQLITE_ROW && has.integer(0) != 0;
  has.reset();
  if (found != SQLITE_ROW) {
    failed(found);
    return std::nullopt;
  }
  if (!indexed) {
    // Until a write needs the index by file (write()), one pass over every
    // record finds those of many files for less than one pass for each.
    std::vector<int64_t> wanted(fileIds.begin(), fileIds.end());
    std::sort(wanted.begin(), wanted.end());
    sql::Statement& rows = statements_->allRecordsWithFile;
    int code;
    while ((code = rows.step()) == SQLITE_ROW) {
      if (!std::binary_search(wanted.begin(), wanted.end(), rows.integer(11))) continue;
      if ((code = take(rows)) != SQLITE_ROW) break;
    }
    if (!done(rows, code)) return std::nullopt;
    return records;
  }
  for (const int64_t file : fileIds) {
    sql::Statement& rows = statements_->recordsOfFile;
    rows.bind(1, file);
    int code;
    while ((code = rows.step()) == SQLITE_ROW) {
      if ((code = take(rows)) != SQLITE_ROW) break;
    }
    if (!done(rows, code)) return std::nullopt;
  }
  return records;
}

template <typename Value>
bool Ledger::readRowsWhere(const std::string& query, Value value, TextsById& texts,
                           std::vector<LedgerRecord>& out) {
  int code = SQLITE_OK;
  sql::Statement statement = db().prepare(query.c_str(), &code);
  if (!statement) {
    failed(code);
    return false;
  }
  statement.bind(1, value);
  return readRows(statement, texts, out);
}

namespace {

// A row read apart, its texts by id.
struct RowOfTextIds {
  LedgerRecord row;
  int64_t model = 0, project = 0, session = 0;
};

// The rows of ids above `after`, over a connection of their own to the
// ledger at `path`; absent when they cannot be read so.
std::optional<std::vector<RowOfTextIds>> rowsAbove(const std::string& path, int busyTimeoutMs,
                                                   int64_t after, Instant now) {
  int code = SQLITE_OK;
  sql::Database db =
      sql::Database::open(path, busyTimeoutMs, &code, sql::Database::Access::ReadOnly);
  if (!db) return std::nullopt;
  const std::string query = std::string(records_table::kAll) + " WHERE id > ?1";
  sql::Statement rows = db.prepare(query.c_str(), &code);
  if (!rows) return std::nullopt;
  rows.bind(1, after);
  TextPack keys;
  std::vector<RowOfTextIds> out;
  while ((code = rows.step()) == SQLITE_ROW) {
    RowOfTextIds& r = out.emplace_back();
    if (!valuesOfRow(rows, keys, now, r.row.record)) {
      out.pop_back();
      continue;
    }
    r.model = rows.integer(2);
    r.project = rows.integer(9);
    r.session = rows.integer(10);
    r.row.id = rows.integer(11);
  }
  if (code != SQLITE_DONE) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<LedgerRecord>> Ledger::allRecords(bool inHalves) {
  std::vector<LedgerRecord> records;
  if (!open()) return absent() ? std::optional(std::move(records)) : std::nullopt;
  // The largest row id bounds the rows (and is found without reading them).
  int64_t largest = 0;
  if (sql::Statement last = db().prepare("SELECT max(id) FROM records");
      last && last.step() == SQLITE_ROW) {
    largest = last.integer(0);
    records.reserve(static_cast<size_t>(std::clamp<int64_t>(largest, 0, 1 << 24)));
  }
  TextsById texts;
  // In halves, the upper one over a second connection; its texts are then
  // taken from this one's by id, so that every record shares one copy of
  // each. Rows come in the order of their ids either way.
  constexpr int64_t kRowsToHalve = 40'000;
  if (!inHalves || largest < kRowsToHalve || !file_.stillAtPath()) {
    if (!readRows(statements_->allRecords, texts, records)) return std::nullopt;
    return records;
  }
  const int64_t middle = largest / 2;
  std::future<std::optional<std::vector<RowOfTextIds>>> upper =
      std::async(std::launch::async, rowsAbove, file_.path(), file_.busyTimeoutMs(), middle,
                 SystemClock::instance().now());
  auto readPart = [&](const char* condition) {
    return readRowsWhere(std::string(records_table::kAll) + condition, middle, texts, records);
  };
  const bool lower = readPart(" WHERE id <= ?1");
  std::optional<std::vector<RowOfTextIds>> above = upper.get();
  if (!lower) return std::nullopt;
  // Read here after all when the other connection could not, or may have
  // read another file.
  if (!above || !file_.stillAtPath()) {
    if (!readPart(" WHERE id > ?1")) return std::nullopt;
    return records;
  }
  for (RowOfTextIds& r : *above) {
    if (!texts.give(*this, r.model, r.project, r.session, r.row.record)) {
      failed(lastError_);
      return std::nullopt;
    }
    records.push_back(std::move(r.row));
  }
  return records;
}

std::optional<std::vector<UsageRecord>> Ledger::recordsSince(Instant since, Instant before) {
  std::vector<UsageRecord> out;
  if (!open()) return absent() ? std::optional(std::move(out)) : std::nullopt;
  const std::string all = records_table::kAll;
  TextsById texts;
  std::vector<LedgerRecord> rows;
  // Steps `query` (with ?1 bound to `at`) into `rows`; false on failure.
  auto read = [&](const std::string& query, Instant at) {
    return readRowsWhere(query, at, texts, rows);
  };
  if (!read(all + " WHERE date >= ?1", since)) return std::nullopt;
  const bool olderHeld = std::any_of(rows.begin(), rows.end(),
                                     [&](const LedgerRecord& row) { return row.record.date < before; });
  if (!olderHeld) {
    // Any record before `before` will do, and the first rows found are
    // usually such; without one, the oldest record. A few each time, in case
    // the first is a damaged row.
    const size_t held = rows.size();
    if (!read(all + " WHERE date < ?1 LIMIT 8", before)) return std::nullopt;
    if (rows.size() == held && !read(all + " WHERE date < ?1 ORDER BY date LIMIT 8", since))
      return std::nullopt;
    if (rows.size() > held) rows.resize(held + 1);
  }
  out.reserve(rows.size());
  for (LedgerRecord& row : rows)
    out.push_back(std::move(row.record));
  return out;
}

const SharedText* Ledger::TextsById::find(Ledger& ledger, int64_t id) {
  // Ids are handed out one after another: a table as long as the largest id
  // seen, each looked up once.
  constexpr int64_t kTableIds = 1 << 20;
  if (id < 0 || id >= kTableIds) {
    other = ledger.textById(id);
    return other ? &*other : nullptr;
  }
  const auto at = static_cast<size_t>(id);
  if (at >= texts.size()) texts.resize(at + 1);
  if (!texts[at]) texts[at] = ledger.textById(id);
  return texts[at] ? &*texts[at] : nullptr;
}

bool Ledger::TextsById::give(Ledger& ledger, int64_t model, int64_t project, int64_t session,
                             UsageRecord& record) {
  const SharedText* text = find(ledger, model);
  if (text) record.model = *text;
  if (text) text = find(ledger, project);
  if (text) record.project = *text;
  if (text) text = find(ledger, session);
  if (text) record.session = *text;
  return text != nullptr;
}

bool Ledger::readRows(sql::Statement& rows, TextsById& texts, std::vector<LedgerRecord>& out) {
  const Instant now = SystemClock::instance().now();
  int code;
  while ((code = rows.step()) == SQLITE_ROW) {
    LedgerRecord& row = out.emplace_back();
    UsageRecord& record = row.record;
    if (!valuesOfRow(rows, texts.keys, now, record)) {
      out.pop_back();
      continue;
    }
    if (!texts.give(*this, rows.integer(2), rows.integer(9), rows.integer(10), record)) {
      out.pop_back();
      code = lastError_;
      break;
    }
    row.id = rows.integer(11);
  }
  rows.reset();
  if (code != SQLITE_DONE) {
    failed(code);
    return false;
  }
  return true;
}

std::optional<std::unordered_map<int64_t, KeptReading>> Ledger::readings(const LedgerFiles& files,
                                                                         bool headsOnly) {
  std::unordered_map<int64_t, KeptReading> readings;
  if (!open()) return absent() ? std::optional(std::move(readings)) : std::nullopt;
  if (file_.version() != LedgerFile::kSchemaVersion || !statements_->allReadings) return readings;
  std::unordered_map<int64_t, const std::string*> pathOf;
  for (const auto& [path, file] : files.live)
    pathOf.emplace(file.id, &path);
  sql::Statement& rows = statements_->allReadings;
  int code;
  while ((code = rows.step()) == SQLITE_ROW) {
    auto path = pathOf.find(rows.integer(0));
    if (path == pathOf.end()) continue;
    std::optional<KeptReading> reading = headsOnly ? decodeReadingHead(rows.blob(1))
                                                   : decodeReading(rows.blob(1), *path->second);
    if (reading) readings.emplace(path->first, std::move(*reading));
  }
  rows.reset();
  if (code != SQLITE_DONE) {
    failed(code);
    return std::nullopt;
  }
  return readings;
}

std::optional<int64_t> Ledger::textId(std::string_view text) {
  std::string owned(text);
  auto known = textIds_.find(owned);
  if (known != textIds_.end()) return known->second;
  // A fresh file holds only the texts this connection added, all known.
  int code = SQLITE_DONE;
  std::optional<int64_t> id;
  if (!file_.fresh()) {
    sql::Statement& find = statements_->textByContent;
    find.bind(1, text);
    code = find.step();
    if (code == SQLITE_ROW) id = find.integer(0);
    find.reset();
  }
  if (code == SQLITE_DONE) {
    sql::Statement& insert = statements_->insertText;
    code = insert.bind(1, text).run();
    insert.reset();
    if (code == SQLITE_DONE) id = db().lastInsertId();
  }
  if (!id) {
    lastError_ = code;
    return std::nullopt;
  }
  textIds_.emplace(std::move(owned), *id);
  return id;
}

// A record to write, with its text ids.
struct Ledger::WriteRow {
  std::string_view key;
  const UsageRecord* record;
  int64_t file, model, project, session;
  int64_t* id;  // where the record's row goes
};

// The rows of one write's keys, for the readings' repeated keys. A repeated
// line's key is mostly the very text of its record's key (the scanner keeps
// each key once), so it is looked up first by where its characters lie, in a
// table of open addressing; otherwise by its characters, halving the rows in
// key order.
struct Ledger::WrittenKeys {
  std::vector<std::pair<std::string_view, int64_t>> rows;  // in key order
  // By where a key's characters lie, with its place in `rows`. A power of
  // two long, at most two thirds full; a null `data` is empty.
  struct Slot {
    const char* data = nullptr;
    uint32_t size = 0;
    uint32_t at = 0;
  };
  std::vector<Slot> slots;

  static size_t slotOf(const char* data, size_t mask) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(data) >> 3) * 0x9E3779B97F4A7C15u >>
                               32) &
           mask;
  }

  // From the rows in key order.
  void fill(const std::vector<WriteRow>& order) {
    rows.reserve(order.size());
    for (const WriteRow& row : order)
      rows.emplace_back(row.key, *row.id);
    size_t size = 16;
    while (size < rows.size() + rows.size() / 2)
      size *= 2;
    slots.assign(size, Slot{});
    const size_t mask = size - 1;
    for (size_t at = 0; at < rows.size() && at <= UINT32_MAX; ++at) {
      const std::string_view key = rows[at].first;
      // Found by its characters: a key without any, or one too long here.
      if (key.data() == nullptr || key.size() > UINT32_MAX) continue;
      size_t slot = slotOf(key.data(), mask);
      while (slots[slot].data != nullptr)
        slot = (slot + 1) & mask;
      slots[slot] = {key.data(), static_cast<uint32_t>(key.size()), static_cast<uint32_t>(at)};
    }
  }

  std::optional<int64_t> find(std::string_view key) const {
    if (rows.empty()) return std::nullopt;
    const size_t mask = slots.size() - 1;
    if (key.data() != nullptr) {
      for (size_t slot = slotOf(key.data(), mask); slots[slot].data != nullptr;
           slot = (slot + 1) & mask) {
        if (slots[slot].data == key.data() && slots[slot].size == key.size())
          return rows[slots[slot].at].second;
      }
    }
    const auto known = std::lower_bound(
        rows.begin(), rows.end(), key,
        [](const std::pair<std::string_view, int64_t>& row, std::string_view k) {
          return row.first < k;
        });
    if (known != rows.end() && known->first == key) return known->second;
    return std::nullopt;
  }
};

int Ledger::keepReading(const LedgerBatch& batch, int64_t file, std::optional<int64_t> before,
                        const std::vector<int64_t>& ids, const WrittenKeys& written) {
  Statements& s = *statements_;
  auto drop = [&] {
    const int code = s.dropReading.bind(1, file).run();
    s.dropReading.reset();
    return code;
  };
  if (!batch.reading) return drop();
  const LedgerBatch::Reading& reading = *batch.reading;
  const auto offset = static_cast<int64_t>(batch.offset);
  // Another process read the file further: its reading stays.
  if (before && *before > offset) return SQLITE_DONE;
  std::vector<KeptReading::Key> keys;
  keys.reserve(ids.size() + reading.repeats.size());
  for (size_t r = 0; r < ids.size(); ++r) {
    keys.push_back(
        {ids[r], r < reading.places.size() ? reading.places[r] : KeptReading::kNoPlace});
  }
  for (const SharedText& repeat : reading.repeats) {
    const std::string_view key = repeat.view();
    if (const std::optional<int64_t> row = written.find(key)) {
      keys.push_back({*row, KeptReading::kNoPlace});
      continue;
    }
    int code = s.recordByKey.bind(1, std::string_view(key)).step();
    const int64_t id = code == SQLITE_ROW ? s.recordByKey.integer(0) : 0;
    s.recordByKey.reset();
    if (code == SQLITE_DONE) return drop();  // a key no row holds: the reading is not whole
    if (code != SQLITE_ROW) return code;
    keys.push_back({id, KeptReading::kNoPlace});
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    if (a.record != b.record) return a.record < b.record;
    return a.place < b.place;  // one with a place first
  });
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.record == b.record; }),
             keys.end());
  if (!reading.fromStart) {
    // Goes on from the reading kept at the recorded position, or from none.
    if (!before) return drop();
    int code = s.readingOfFile.bind(1, file).step();
    std::optional<KeptReading> kept;
    if (code == SQLITE_ROW) kept = decodeReading(s.readingOfFile.blob(0), batch.path);
    s.readingOfFile.reset();
    if (code != SQLITE_ROW && code != SQLITE_DONE) return code;
    if (!kept || static_cast<int64_t>(kept->offset) != *before) return drop();
    joinKeys(kept->keys, keys);
    keys = std::move(kept->keys);
  }
  const std::string bytes = encodeReading(reading.memory, batch.path, batch.offset, keys);
  const int code = s.putReading.bind(1, file).bindBlob(2, bytes).run();
  s.putReading.reset();
  return code;
}

bool Ledger::openForWriting(bool keeps, bool& done) {
  done = false;
  if (readOnly()) close();  // perhaps writable by now
  const int waitMs = file_.busyTimeoutMs();
  bool opened = file_.open(false, waitMs);
  // Read positions alone are not worth a new file: without one the files are
  // simply read again from their start.
  if (!opened && absent() && !keeps) {
    done = true;
    return false;
  }
  // The first write into a new ledger fills it before anyone sees it.
  if (!opened && absent()) opened = file_.openFresh() || file_.open(true, waitMs);
  return opened && !readOnly();
}

int Ledger::recordFiles(std::span<const LedgerBatch> batches, std::vector<int64_t>& fileIds,
                        std::vector<std::optional<int64_t>>& before, bool& retired) {
  Statements& s = *statements_;
  int code;
  for (size_t i = 0; i < batches.size(); ++i) {
    const LedgerBatch& batch = batches[i];
    const auto offset = static_cast<int64_t>(batch.offset);
    struct Row {
      int64_t id = 0;
      int64_t size = 0;
      std::optional<int64_t> fingerprint;
    };
    std::optional<Row> row;
    code = s.fileByPath.bind(1, std::string_view(batch.path)).step();
    if (code == SQLITE_ROW) {
      row.emplace(s.fileByPath.integer(0), s.fileByPath.integer(1));
      if (!s.fileByPath.isNull(2)) row->fingerprint = s.fileByPath.integer(2);
      code = SQLITE_DONE;
    }
    s.fileByPath.reset();
    if (code != SQLITE_DONE) return code;
    // A file shorter than when its records were written, or whose first and
    // last bytes before that length changed, is a new file now. The old
    // records stay with the retired one until found again. (A file that is as
    // long as recorded, with its old fingerprint, was only read further by
    // another process.)
    const bool rewritten =
        row && (row->fingerprint ? logFingerprint(batch.path, static_cast<uint64_t>(row->size)) !=
                                       row->fingerprint
                                 : offset < row->size && shorterThan(batch.path, row->size));
    if (rewritten) {
      code = s.retireFile.bind(1, row->id).run();
      s.retireFile.reset();
      if (code != SQLITE_DONE) return code;
      retired = true;
      row.reset();
    }
    if (!row) {
      s.insertFile.bind(1, std::string_view(batch.path)).bind(2, offset);
      bindFingerprint(s.insertFile, 3, batch.fingerprint);
      code = s.insertFile.run();
      s.insertFile.reset();
      if (code != SQLITE_DONE) return code;
      fileIds[i] = db().lastInsertId();
    } else {
      fileIds[i] = row->id;
      before[i] = row->size;
      const bool firstFingerprint = !row->fingerprint && row->size == offset && batch.fingerprint;
      if (row->size < offset || firstFingerprint) {
        s.setFileSize.bind(1, row->id).bind(2, offset);
        bindFingerprint(s.setFileSize, 3, batch.fingerprint);
        code = s.setFileSize.run();
        s.setFileSize.reset();
        if (code != SQLITE_DONE) return code;
      }
    }
  }
  return SQLITE_DONE;
}

namespace {

// Sorts `rows` by their keys (as std::string_view compares them), rows of
// one key in the order they came. Keys mostly share their first bytes
// ("msg_01..."): the eight bytes after what all of them share, read as one
// number, order most rows without reading the keys again.
template <typename Row>
void sortByKey(std::vector<Row>& rows) {
  if (rows.size() < 2) return;
  const std::string_view first = rows[0].key;
  size_t shared = first.size();
  for (const Row& row : rows) {
    const std::string_view key = row.key;
    const size_t n = std::min(shared, key.size());
    shared = static_cast<size_t>(std::mismatch(first.begin(), first.begin() + n, key.begin()).first -
                                 first.begin());
  }
  struct Sortable {
    uint64_t head;  // the eight bytes after the shared ones, the first the highest; 0 past the end
    uint32_t at;    // in `rows`
  };
  std::vector<Sortable> sortable(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string_view key = rows[r].key;
    uint64_t head = 0;
    for (size_t i = shared; i < shared + 8; ++i)
      head = head << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    sortable[r] = {head, static_cast<uint32_t>(r)};
  }
  radixSort(sortable, [](const Sortable& s) { return s.head; });
  // Rows of one head, in the order they came: by the rest of their keys.
  for (auto run = sortable.begin(); run != sortable.end();) {
    const auto end = std::find_if(run + 1, sortable.end(),
                                  [head = run->head](const Sortable& s) { return s.head != head; });
    if (end - run > 1) {
      std::stable_sort(run, end, [&rows](const Sortable& a, const Sortable& b) {
        return std::string_view(rows[a.at].key) < std::string_view(rows[b.at].key);
      });
    }
    run = end;
  }
  // In place: no second list of rows to fault in.
  moveIntoOrder(rows, sortable, [](Sortable& s) -> uint32_t& { return s.at; });
}

}  // namespace

int Ledger::rowsInKeyOrder(std::span<const LedgerBatch> batches,
                           const std::vector<int64_t>& fileIds,
                           std::vector<std::vector<int64_t>>& ids, std::vector<WriteRow>& order) {
  // Each record's text ids, looked up in file order, where neighbours mostly
  // share their texts; then the rows in key order, so that the key index
  // grows at its end instead of at random places.
  {
    size_t count = 0;
    for (const LedgerBatch& batch : batches)
      count += batch.records.size();
    order.reserve(count);
  }
  struct LastText {
    const char* data = nullptr;
    int64_t id = 0;
  } lastModel, lastProject, lastSession;
  // Records share their texts' characters (the scanner keeps each text
  // once), so a text seen before in this write is known by where they lie.
  std::unordered_map<const char*, int64_t> idAt;
  auto idOf = [this, &idAt](const SharedText& text, LastText& last) -> std::optional<int64_t> {
    if (last.data == text.data()) return last.id;
    auto known = idAt.find(text.data());
    std::optional<int64_t> id = known != idAt.end() ? known->second : textId(text);
    if (!id) return id;
    if (known == idAt.end()) idAt.emplace(text.data(), *id);
    last = {text.data(), *id};
    return id;
  };
  for (size_t i = 0; i < batches.size(); ++i) {
    ids[i].resize(batches[i].records.size());
    size_t index = 0;
    for (const UsageRecord& record : batches[i].records) {
      const std::optional<int64_t> model = idOf(record.model, lastModel);
      const std::optional<int64_t> project =
          model ? idOf(record.project, lastProject) : std::nullopt;
      const std::optional<int64_t> session =
          project ? idOf(record.session, lastSession) : std::nullopt;
      if (!session) return lastError_;
      order.push_back(
          {record.key, &record, fileIds[i], *model, *project, *session, &ids[i][index++]});
    }
  }
  sortByKey(order);
  return SQLITE_DONE;
}

int Ledger::putRecord(const WriteRow& row) {
  Statements& s = *statements_;
  const UsageRecord* record = row.record;
  const std::string_view key = row.key;
  const int64_t file = row.file;
  const Instant date = notAhead(record->date);
  // Adding a record and claiming the one another computer brought first
  // take the same fields after the first (the key, or the held row's id).
  auto bindFields = [&](sql::Statement& statement, auto first,
                        const Counts& counts) -> sql::Statement& {
    statement.bind(1, first).bind(2, file).bind(3, date).bind(4, row.model);
    return records_table::bindCounts(statement, 5, counts)
        .bind(11, row.project)
        .bind(12, row.session);
  };
  int code = bindFields(s.insertRecord, key, countsOf(*record)).run();
  s.insertRecord.reset();
  if (code != SQLITE_DONE) return code;
  if (db().changes() > 0) {
    *row.id = db().lastInsertId();
    return SQLITE_DONE;
  }

  // The key is held already: keep the larger counts, under the file it was
  // found in now.
  code = s.recordByKey.bind(1, key).step();
  if (code != SQLITE_ROW) {
    s.recordByKey.reset();
    return code == SQLITE_DONE ? SQLITE_CORRUPT : code;
  }
  const int64_t id = s.recordByKey.integer(0);
  *row.id = id;
  const int64_t heldFile = s.recordByKey.integer(1);
  const Counts held = records_table::countsAt(s.recordByKey, 2);
  const bool another = s.recordByKey.integer(8) != 0;
  s.recordByKey.reset();
  if (another) {
    // Brought by another computer first: this computer's log decides every
    // field of its own record, none of the other's counts kept.
    code = bindFields(s.claimRecord, id, countsOf(*record)).run();
    s.claimRecord.reset();
    return code;
  }
  // The version found now gives the date and texts, as a scan's version
  // wins over a kept one; the counts are the larger of the two.
  code = s.fieldsOf.bind(1, id).step();
  const bool sameFields = code == SQLITE_ROW && s.fieldsOf.real(0) == date &&
                          s.fieldsOf.integer(1) == row.model &&
                          s.fieldsOf.integer(2) == row.project &&
                          s.fieldsOf.integer(3) == row.session;
  s.fieldsOf.reset();
  if (code != SQLITE_ROW) return code == SQLITE_DONE ? SQLITE_CORRUPT : code;
  const Counts merged = mergeCounts(record->model, held, countsOf(*record));
  if (heldFile == file && sameFields && merged.tokens == held.tokens && merged.cost == held.cost)
    return SQLITE_DONE;
  if (!sameFields) {
    code = bindFields(s.claimRecord, id, merged).run();
    s.claimRecord.reset();
    return code;
  }
  s.updateRecord.bind(1, id).bind(2, file);
  code = records_table::bindCounts(s.updateRecord, 3, merged).run();
  s.updateRecord.reset();
  return code;
}

int Ledger::putIntoEmpty(const std::vector<WriteRow>& order) {
  // No key can be held but by an earlier row of this write (the write lock
  // keeps other writers out), and a key's rows are neighbours in key order.
  // The first row of each key goes in with inserts of many rows at a time,
  // under the ids the table hands out (one more than the largest: 1, 2, ...
  // in key order), which the last row of each insert confirms; a key's
  // later rows are then merged into it as putRecord() merges them.
  constexpr size_t kRowsPerInsert = 64;
  constexpr size_t kAhead = 8;
  std::vector<const WriteRow*> firsts;
  std::vector<const WriteRow*> later;
  firsts.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i)
    (i > 0 && order[i].key == order[i - 1].key ? later : firsts).push_back(&order[i]);
  int code = SQLITE_OK;
  sql::Statement full = db().prepare(records_table::insertNew(kRowsPerInsert).c_str(), &code);
  if (!full) return code;
  const Instant now = SystemClock::instance().now();
  int64_t next = 1;
  for (size_t start = 0; start < firsts.size(); start += kRowsPerInsert) {
    const size_t rows = std::min(kRowsPerInsert, firsts.size() - start);
    sql::Statement last;
    if (rows < kRowsPerInsert) {
      last = db().prepare(records_table::insertNew(rows).c_str(), &code);
      if (!last) return code;
    }
    sql::Statement& insert = rows < kRowsPerInsert ? last : full;
    for (size_t r = 0; r < rows; ++r) {
      const WriteRow& row = *firsts[start + r];
      // Rows in key order lie at random places: ask for later ones early.
      if (start + r + kAhead < firsts.size()) {
        const WriteRow& ahead = *firsts[start + r + kAhead];
        __builtin_prefetch(ahead.record);
        __builtin_prefetch(ahead.key.data());
        __builtin_prefetch(ahead.id, 1);
      }
      const int at = static_cast<int>(r) * records_table::kNewRowParameters + 1;
      *row.id = next++;
      insert.bind(at, row.key)
          .bind(at + 1, row.file)
          .bind(at + 2, records_table::notAhead(row.record->date, now))
          .bind(at + 3, row.model);
      records_table::bindCounts(insert, at + 4, countsOf(*row.record))
          .bind(at + 10, row.project)
          .bind(at + 11, row.session);
    }
    code = insert.run();
    insert.rewind();  // every parameter is bound again
    if (code != SQLITE_DONE) return code;
    if (db().lastInsertId() != next - 1) return SQLITE_CORRUPT;
  }
  for (const WriteRow* row : later) {
    code = putRecord(*row);
    if (code != SQLITE_DONE) return code;
  }
  return SQLITE_DONE;
}

int Ledger::keepReadings(std::span<const LedgerBatch> batches,
                         const std::vector<int64_t>& fileIds,
                         const std::vector<std::optional<int64_t>>& before,
                         const std::vector<std::vector<int64_t>>& ids,
                         const std::vector<WriteRow>& order) {
  WrittenKeys written;
  if (std::any_of(batches.begin(), batches.end(),
                  [](const LedgerBatch& b) { return b.reading && !b.reading->repeats.empty(); })) {
    written.fill(order);
  }
  for (size_t i = 0; i < batches.size(); ++i) {
    const int code = keepReading(batches[i], fileIds[i], before[i], ids[i], written);
    if (code != SQLITE_DONE) return code;
  }
  return SQLITE_DONE;
}

int Ledger::dropRetired() {
  Statements& s = *statements_;
  int code = s.dropRetiredReadings.run();
  s.dropRetiredReadings.reset();
  if (code != SQLITE_DONE) return code;
  code = s.dropEmptyRetired.run();
  s.dropEmptyRetired.reset();
  return code;
}

namespace {

// A write waits for another process's lock up to the busy timeout; reads
// again at most Ledger::kReadWaitMs once it is over.
class WriteWait {
 public:
  WriteWait(sql::Database& db, int busyTimeoutMs) : db_(db) { db_.setBusyTimeout(busyTimeoutMs); }
  ~WriteWait() { db_.setBusyTimeout(Ledger::kReadWaitMs); }
  WriteWait(const WriteWait&) = delete;
  WriteWait& operator=(const WriteWait&) = delete;

 private:
  sql::Database& db_;
};

}  // namespace

bool Ledger::beginWrite() {
  Statements& s = *statements_;
  const int code = s.begin.run();
  s.begin.reset();
  if (code == SQLITE_DONE) return true;
  failed(code);
  return false;
}

bool Ledger::abandonWrite(int failure) {
  Statements& s = *statements_;
  s.rollback.run();
  s.rollback.reset();
  textIds_.clear();  // ids handed out in the transaction are gone with it
  if (file_.fresh()) file_.close();  // and a fresh file with them
  failed(failure);
  return false;
}

bool Ledger::write(std::span<const LedgerBatch> batches) {
  if (batches.empty()) return true;
  const bool keeps = std::any_of(batches.begin(), batches.end(),
                                 [](const LedgerBatch& batch) { return !batch.records.empty(); });
  bool done = false;
  if (!openForWriting(keeps, done)) return done;
  const WriteWait writeWait(db(), file_.busyTimeoutMs());
  if (!beginWrite()) return false;
  Statements& s = *statements_;
  int code = SQLITE_DONE;
  auto fail = [&](int failure) { return abandonWrite(failure); };

  // Into an empty records table (a new ledger's first write) the rows go
  // without the index by file: most runs never look up a file's records. A
  // write that retires a file makes it (records() reads without it), built
  // from the finished table for a fraction of keeping it in order row by row.
  bool empty = false;
  {
    sql::Statement none = db().prepare("SELECT NOT EXISTS (SELECT 1 FROM records)", &code);
    if (!none) return fail(code);
    code = none.step();
    if (code != SQLITE_ROW) return fail(code);
    empty = none.integer(0) != 0;
  }
  if (empty) {
    code = db().exec(records_table::kDropFileIndex);
    if (code != SQLITE_OK) return fail(code);
  }

  std::vector<int64_t> fileIds(batches.size());
  // Per batch: the read position recorded before it, when the file was
  // known and not rewritten.
  std::vector<std::optional<int64_t>> before(batches.size());
  bool retired = false;
  code = recordFiles(batches, fileIds, before, retired);
  if (code != SQLITE_DONE) return fail(code);

  std::vector<std::vector<int64_t>> ids(batches.size());
  std::vector<WriteRow> order;
  code = rowsInKeyOrder(batches, fileIds, ids, order);
  if (code != SQLITE_DONE) return fail(code);
  if (empty) {
    code = putIntoEmpty(order);
    if (code != SQLITE_DONE) return fail(code);
  } else {
    for (const WriteRow& row : order) {
      code = putRecord(row);
      if (code != SQLITE_DONE) return fail(code);
    }
  }

  code = keepReadings(batches, fileIds, before, ids, order);
  if (code != SQLITE_DONE) return fail(code);
  if (retired) {
    code = db().exec(records_table::kFileIndex);
    if (code != SQLITE_OK) return fail(code);
    code = dropRetired();
    if (code != SQLITE_DONE) return fail(code);
  }
  code = s.commit.run();
  s.commit.reset();
  if (code != SQLITE_DONE) return fail(code);
  if (file_.fresh()) {
    switch (file_.placeFresh()) {
      case LedgerFile::Placed::Done:
        return true;
      case LedgerFile::Placed::Taken:
        return write(batches);  // into the ledger another process made meanwhile
      case LedgerFile::Placed::Failed:
        return false;
    }
  }
  // A large write fills the page cache, which a long-running program would
  // otherwise keep until it closes the ledger; reads fill it again as needed.
  db().releaseMemory();
  return true;
}

std::optional<bool> Ledger::changeDone(std::string_view change) {
  if (!open()) return absent() ? std::optional(false) : std::nullopt;
  int code = SQLITE_OK;
  sql::Statement known = db().prepare("SELECT 1 FROM changes_done WHERE name = ?1", &code);
  if (!known) {
    if (code == SQLITE_ERROR) return false;  // no change was ever marked
    failed(code);
    return std::nullopt;
  }
  code = known.bind(1, change).step();
  if (code != SQLITE_ROW && code != SQLITE_DONE) {
    known = sql::Statement();
    failed(code);
    return std::nullopt;
  }
  return code == SQLITE_ROW;
}

std::optional<std::vector<LedgerKeyedRow>> Ledger::rowsWithKeysLike(std::string_view pattern) {
  std::vector<LedgerKeyedRow> rows;
  if (!open()) return absent() ? std::optional(std::move(rows)) : std::nullopt;
  int code = SQLITE_OK;
  sql::Statement select = db().prepare(
      "SELECT r.id, r.key, f.path, r.date, s.text, r.input, r.output, r.write5m, r.write1h, "
      "r.cache_read FROM records r JOIN files f ON f.id = r.file "
      "LEFT JOIN texts s ON s.id = r.session "
      "WHERE f.path IS NOT NULL AND r.key GLOB ?1 ORDER BY r.id",
      &code);
  if (!select) {
    failed(code);
    return std::nullopt;
  }
  select.bind(1, pattern);
  while ((code = select.step()) == SQLITE_ROW) {
    LedgerKeyedRow row;
    row.id = select.integer(0);
    row.key = std::string(select.text(1));
    row.path = std::string(select.text(2));
    row.date = select.real(3);
    row.session = std::string(select.text(4));
    row.tokens = {select.integer(5), select.integer(6), select.integer(7), select.integer(8),
                  select.integer(9)};
    rows.push_back(std::move(row));
  }
  select = sql::Statement();
  if (code != SQLITE_DONE) {
    failed(code);
    return std::nullopt;
  }
  return rows;
}

bool Ledger::rekey(std::span<const LedgerRekey> rows, std::string_view change) {
  if (readOnly()) close();  // perhaps writable by now
  if (!file_.open(false, file_.busyTimeoutMs()) || readOnly()) return false;
  const WriteWait writeWait(db(), file_.busyTimeoutMs());
  if (!beginWrite()) return false;
  Statements& s = *statements_;
  int code = SQLITE_DONE;
  auto fail = [&](int failure) { return abandonWrite(failure); };
  code = db().exec(LedgerFile::kChangesSchema);
  if (code != SQLITE_OK) return fail(code);
  sql::Statement known = db().prepare("SELECT 1 FROM changes_done WHERE name = ?1", &code);
  if (!known) return fail(code);
  code = known.bind(1, change).step();
  known = sql::Statement();
  if (code == SQLITE_ROW) {
    // Done by another process meanwhile.
    code = s.commit.run();
    s.commit.reset();
    return code == SQLITE_DONE || fail(code);
  }
  if (code != SQLITE_DONE) return fail(code);
  sql::Statement holder = db().prepare("SELECT id FROM records WHERE key = ?1", &code);
  if (!holder) return fail(code);
  sql::Statement drop = db().prepare("DELETE FROM records WHERE id = ?1 AND key = ?2", &code);
  if (!drop) return fail(code);
  sql::Statement rename =
      db().prepare("UPDATE records SET key = ?3 WHERE id = ?1 AND key = ?2", &code);
  if (!rename) return fail(code);
  for (const LedgerRekey& row : rows) {
    code = holder.bind(1, std::string_view(row.to)).step();
    const bool held = code == SQLITE_ROW && holder.integer(0) != row.id;
    holder.reset();
    if (code != SQLITE_ROW && code != SQLITE_DONE) return fail(code);
    sql::Statement& statement = held ? drop : rename;
    statement.bind(1, row.id).bind(2, std::string_view(row.from));
    if (!held) statement.bind(3, std::string_view(row.to));
    code = statement.run();
    statement.reset();
    if (code != SQLITE_DONE) return fail(code);
  }
  holder = sql::Statement();
  drop = sql::Statement();
  rename = sql::Statement();
  sql::Statement mark = db().prepare("INSERT INTO changes_done (name) VALUES (?1)", &code);
  if (!mark) return fail(code);
  code = mark.bind(1, change).run();
  mark = sql::Statement();
  if (code != SQLITE_DONE) return fail(code);
  code = s.commit.run();
  s.commit.reset();
  if (code != SQLITE_DONE) return fail(code);
  return true;
}

}  // namespace zarnivel
