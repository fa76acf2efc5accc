#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/history/kept_reading.h"
#include "core/history/ledger_file.h"
#include "core/history/sqlite.h"
#include "core/records/usage_record.h"

namespace zarnivel {

// What the ledger knows of the log files its records came from.
struct LedgerFiles {
  struct File {
    int64_t id = 0;
    uint64_t size = 0;  // the file's read position when its records were last written
    // logFingerprint(path, size) when they were written; absent in files
    // written before fingerprints were kept.
    std::optional<int64_t> fingerprint = std::nullopt;
    bool reading = false;  // a reading is kept with it
  };
  std::unordered_map<std::string, File> live;  // by full path
  // Files that shrank after their records were written: the records not found
  // again in the new contents stay with these, which no path names any more.
  std::vector<int64_t> retired;
};

// The records of one log file to write, with the file's read position after them.
struct LedgerBatch {
  std::string path;
  uint64_t offset = 0;
  std::vector<UsageRecord> records;
  // logFingerprint(path, offset) when the records were read, if known.
  std::optional<int64_t> fingerprint = std::nullopt;
  // The file's reading to keep with them (its keys are filled in by the
  // ledger); without one, a reading kept before is dropped.
  struct Reading {
    KeptReading memory;
    std::vector<uint32_t> places;  // per record: its prompt in memory.places
    // Keys of the file's lines (since the last batch) that gave no record of their own.
    std::vector<SharedText> repeats;
    // Read from the file's start; otherwise it goes on from the reading kept
    // at the recorded read position, and joins it.
    bool fromStart = false;
  };
  std::optional<Reading> reading = std::nullopt;
};

// A record of the ledger with its row.
struct LedgerRecord {
  int64_t id = 0;
  UsageRecord record;  // with an empty prompt
};

// A record of a live log file with the fields that tell its line, for a
// one-time change of its key.
struct LedgerKeyedRow {
  int64_t id = 0;
  std::string key;
  std::string path;  // its log file's
  Instant date = 0;
  std::string session;
  Tokens tokens;
};

// A row's key to change from `from` to `to`.
struct LedgerRekey {
  int64_t id = 0;
  std::string from;
  std::string to;
};

// The usage ledger: one SQLite file (WAL journal, mode 0600, in a folder made
// with mode 0700) that keeps every record ever written to it, with every field
// except the prompt, and the log file each record came from. Several processes
// may use one ledger at once: writers wait for each other up to the busy
// timeout, readers never wait for writers, and no lock is held between calls.
//
// A symbolic link at the path is followed when it leads to a plain file of
// this user's that is a ledger (a data folder on another disk, dotfiles); a
// link that leads anywhere else is set aside itself, never what it leads to.
// A file that is not a database, is corrupt, holds tables of another program
// or an older schema, or is not a plain file (a folder, a device) is never
// deleted: it is renamed "<name>.unreadable" (or
// "<name>.unreadable.2", ... when that name is taken), with its journal files,
// and a new ledger is started in its place. A ledger that is ours but cannot
// be written (another user's file, an immutable file, a read-only folder or
// file system, a full disk, another process's exclusive lock, a schema of a
// later version) is read as it is, without its journal if need be, so its
// records still count; nothing is written to it and it is never set aside
// (readOnly(), problem()). Any other failure fails the one call and leaves the
// file alone; the next call tries again. Reads wait for another process's lock
// at most kReadWaitMs; writes up to the busy timeout.
//
// Not thread-safe: one thread at a time. Nothing throws.
class Ledger {
 public:
  static constexpr int kBusyTimeoutMs = 5000;
  static constexpr int kReadWaitMs = 250;

  explicit Ledger(std::string path, int busyTimeoutMs = kBusyTimeoutMs);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  const std::string& path() const { return file_.path(); }

  // Opens the ledger file when there is one, unless it is open already and
  // still the file at path(). True when it can be used. Only write() creates
  // the file (and its folder), and only when it has a record to keep.
  bool open() { return file_.open(false, kReadWaitMs); }
  // True when the last attempt to open found no file at path(): there is
  // nothing kept yet, which files() and records() answer as empty.
  bool absent() const { return file_.absent(); }
  // The names unusable files were set aside under by this object, in order;
  // each is named once.
  std::vector<std::string> takeSetAside() { return file_.takeSetAside(); }
  // open(), making the folder and the file first when there is none: for a
  // caller about to keep records that come from elsewhere.
  bool create() { return file_.open(true, kReadWaitMs); }
  // Closes the file; the next call opens it again.
  void close();
  // Counts how many times a ledger file was opened: it changes when the file
  // was set aside or replaced, after which what was read from it before may
  // no longer hold.
  uint64_t openings() const { return file_.openings(); }
  // True while the ledger is open for reading only; write() then tries to
  // open it for writing again first.
  bool readOnly() const { return file_.readOnly(); }
  // Why the ledger could not be opened for writing at the last attempt
  // ("permission denied", "no space left", ...), or empty.
  const std::string& problem() const { return file_.problem(); }

  // What the ledger knows of the log files (nothing when there is no ledger
  // file); absent on failure.
  std::optional<LedgerFiles> files();

  // The records of the files with these ids, each with an empty prompt, in no
  // particular order (none when there is no ledger file); absent on failure.
  std::optional<std::vector<UsageRecord>> records(std::span<const int64_t> fileIds);

  // Every record, with its row, in the order of the rows; absent on failure.
  // With `inHalves`, many rows are read in two halves at once, on two
  // threads: sooner, for some more CPU time.
  std::optional<std::vector<LedgerRecord>> allRecords(bool inHalves = false);
  // The records dated `since` or later, each with an empty prompt, in no
  // particular order, as allRecords() gives them, without reading the other
  // records' fields; and when none of them is dated before `before`, one
  // older record: any one dated before `before`, or, when there is none, the
  // oldest. Absent on failure.
  std::optional<std::vector<UsageRecord>> recordsSince(Instant since, Instant before);

  // The readings kept with the live files, by file id (none when the file was
  // written by another version of the schema); absent on failure. With
  // `headsOnly`, each as decodeReadingHead() gives it.
  std::optional<std::unordered_map<int64_t, KeptReading>> readings(const LedgerFiles& files,
                                                                   bool headsOnly = false);

  // Writes the batches in one transaction: each file's read position and
  // fingerprint are recorded (the position only grows, unless the file on
  // disk was rewritten: shorter than recorded, or with another fingerprint at
  // the recorded position; then the file is retired first, see LedgerFiles),
  // and each record is added under its file, or, when its key is held already, the held
  // version takes the larger counts (mergeCounts) and the new file. Nothing is
  // changed where nothing differs. False, with the ledger as it was, on
  // failure.
  bool write(std::span<const LedgerBatch> batches);

  // One-time changes of the ledger's contents, each known by its name once done.
  // True when `change` is marked done; absent on failure.
  std::optional<bool> changeDone(std::string_view change);
  // The records of live files whose keys match the GLOB pattern, by row;
  // absent on failure.
  std::optional<std::vector<LedgerKeyedRow>> rowsWithKeysLike(std::string_view pattern);
  // In one transaction, unless `change` was marked done meanwhile: each row
  // that still holds its `from` key takes its `to` key, or is dropped when
  // another row holds that key already; then `change` is marked done. False,
  // with the ledger as it was, on failure or when it cannot be written.
  bool rekey(std::span<const LedgerRekey> rows, std::string_view change);

 private:
  struct Statements;
  struct WriteRow;
  // Prepares the statements on a new connection (LedgerFile::Hooks).
  int prepare(sql::Database& db, bool readOnly);
  // Drops the statements and what was learnt from the connection.
  void release();
  sql::Database& db() { return file_.db(); }
  void failed(int code) { file_.failed(code); }
  // Begins a write transaction under the writers' busy timeout (the caller
  // holds a WriteWait, which puts the readers' timeout back); false, with the
  // failure recorded, when it cannot begin.
  bool beginWrite();
  // Rolls the transaction back, forgets the text ids handed out in it and
  // records `failure`; false, for the caller to return.
  bool abandonWrite(int failure);

  // The steps of write(), inside its transaction; each gives SQLITE_DONE or
  // the failure.
  // Opens the file for writing (making it when there is none and `keeps`);
  // false when the batches need no file or it cannot be written (`done`
  // tells which).
  bool openForWriting(bool keeps, bool& done);
  // Records each batch's file and read position: its row in `fileIds`, the
  // position recorded before in `before` (absent for a new or rewritten
  // file); `retired` is set when a rewritten file was retired.
  int recordFiles(std::span<const LedgerBatch> batches, std::vector<int64_t>& fileIds,
                  std::vector<std::optional<int64_t>>& before, bool& retired);
  // The batches' records with their text ids, in key order; each row's id
  // goes to its place in `ids` (per batch, per record) once written.
  int rowsInKeyOrder(std::span<const LedgerBatch> batches, const std::vector<int64_t>& fileIds,
                     std::vector<std::vector<int64_t>>& ids, std::vector<WriteRow>& order);
  // Adds the row's record, or merges it into the one holding its key.
  int putRecord(const WriteRow& row);
  // putRecord() for each row, into a records table that held no rows when
  // the transaction began.
  int putIntoEmpty(const std::vector<WriteRow>& order);
  // Keeps each batch's reading (keepReading).
  int keepReadings(std::span<const LedgerBatch> batches, const std::vector<int64_t>& fileIds,
                   const std::vector<std::optional<int64_t>>& before,
                   const std::vector<std::vector<int64_t>>& ids,
                   const std::vector<WriteRow>& order);
  // Drops the readings of retired files, and retired files left without records.
  int dropRetired();

  // The texts' ids in the texts table, added when missing; absent on failure,
  // with lastError_ set. Called inside a transaction.
  std::optional<int64_t> textId(std::string_view text);
  // The text with this id (empty when there is none); absent on failure, with
  // lastError_ set.
  std::optional<SharedText> textById(int64_t id);
  // Keeps `batch`'s reading with file `file` (or drops the one kept), whose
  // read position was `before` (absent for a new or rewritten file); `ids`
  // are the rows of the batch's records; `written` the rows of this write's
  // keys. SQLITE_DONE or the failure.
  struct WrittenKeys;
  int keepReading(const LedgerBatch& batch, int64_t file, std::optional<int64_t> before,
                  const std::vector<int64_t>& ids, const WrittenKeys& written);

  // The texts of one read by id, each looked up once.
  struct TextsById {
    std::vector<std::optional<SharedText>> texts;
    std::optional<SharedText> other;  // the last found beyond the table
    TextPack keys;                    // the rows' keys, packed
    // Null when the text cannot be read; valid until the next call.
    const SharedText* find(Ledger& ledger, int64_t id);
    // Gives `record` the texts of these ids; false when one cannot be read.
    bool give(Ledger& ledger, int64_t model, int64_t project, int64_t session,
              UsageRecord& record);
  };
  // Steps `rows` (of the columns of records_table::kAll) to its end, adding
  // each plausible record to `out`; false, with the failure recorded, when a
  // step or a text fails.
  bool readRows(sql::Statement& rows, TextsById& texts, std::vector<LedgerRecord>& out);
  // readRows() of `query` (those columns, under a condition on ?1), with ?1
  // bound to `value`.
  template <typename Value>
  bool readRowsWhere(const std::string& query, Value value, TextsById& texts,
                     std::vector<LedgerRecord>& out);
  std::unique_ptr<Statements> statements_;
  int lastError_ = 0;
  std::unordered_map<std::string, int64_t> textIds_;
  std::unordered_map<int64_t, SharedText> textsById_;
  // Declared last, so destroyed first: its close() drops the statements
  // above while they still exist.
  LedgerFile file_;
};

}  // namespace zarnivel
