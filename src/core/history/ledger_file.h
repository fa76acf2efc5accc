#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/history/sqlite.h"

namespace zarnivel {

// The custody of the usage ledger's file (see Ledger for the rules it keeps):
// finding the file at its path, following a symbolic link only to a ledger of
// this user's, setting an unusable file aside as "<name>.unreadable" with its
// journal files, and connecting to it: deciding whether it is ours, making or
// upgrading its schema, the busy timeout, page size and WAL journal, and
// falling back to reading a ledger that cannot be written as it is.
//
// The reads and writes of records and readings are the caller's: it prepares
// its statements on each new connection (Hooks::prepare) and drops them before
// the connection closes (Hooks::release).
//
// Not thread-safe: one thread at a time. Nothing throws.
class LedgerFile {
 public:
  // The schema version this program writes.
  static constexpr int64_t kSchemaVersion = 1;
  // The table of one-time changes done to a ledger's contents, by name; made
  // with a new ledger, or by the first change done to an older one.
  static constexpr const char* kChangesSchema =
      "CREATE TABLE IF NOT EXISTS changes_done (name TEXT PRIMARY KEY) WITHOUT ROWID";
  // The change that gives earlier versions' random keys stable ones
  // (key_migration.h): a new ledger is made with it done, as it holds none.
  static constexpr std::string_view kStableLineKeys = "stable-line-keys";

  struct Hooks {
    // Prepares the caller's statements on a connection that can write, or
    // only read (a ledger read as it is, perhaps of another schema version);
    // SQLITE_OK or the first failure. On a writable connection, SQLITE_ERROR
    // (a table or column missing) says the file is not of our schema.
    std::function<int(sql::Database& db, bool readOnly)> prepare;
    // Drops what prepare() made and anything learnt from the connection;
    // called before every close.
    std::function<void()> release;
  };

  LedgerFile(std::string path, int busyTimeoutMs, Hooks hooks);
  ~LedgerFile();
  LedgerFile(const LedgerFile&) = delete;
  LedgerFile& operator=(const LedgerFile&) = delete;

  const std::string& path() const { return path_; }
  int busyTimeoutMs() const { return busyTimeoutMs_; }

  // Opens the file unless it is open already and still the file at path();
  // with `create`, makes the folder and the file when they are missing.
  // Opening waits for another process's lock at most `waitMs` (and never
  // longer than the busy timeout), and the connection keeps that wait. True
  // when it can be used; at most one unusable file is set aside per call.
  bool open(bool create, int waitMs);
  // Closes the connection; a fresh file not yet placed goes with it.
  void close();

  // A new ledger made whole before anyone sees it. For the first write into a
  // ledger that does not exist yet: connects to a file of its own beside
  // path() (made with the schema, its rollback journal in memory, no syncs),
  // which placeFresh() then links at path() in one step once the write is
  // committed. False, leaving the caller to open(true, ...), when a file is at
  // path() or no fresh file can be made.
  bool openFresh();
  bool fresh() const { return !freshPath_.empty(); }
  enum class Placed {
    Done,    // the file is the ledger at path(); the connection is closed
    Taken,   // a ledger appeared at path() meanwhile: the fresh file is gone
    Failed,  // could not be placed (problem() says why): the fresh file is gone
  };
  Placed placeFresh();
  // Handles a failed SQLite call: an unusable file is set aside, anything
  // else but a lock closes the connection so that the next call starts afresh.
  void failed(int code);

  // The open connection (closed when open() failed).
  sql::Database& db() { return db_; }
  // The schema version of the open file.
  int64_t version() const { return version_; }

  // Whether the open connection's file is still the one at path().
  bool stillAtPath() const { return db_ && stillSameFile(); }
  bool absent() const { return absent_; }
  bool readOnly() const { return readOnly_; }
  const std::string& problem() const { return problem_; }
  uint64_t openings() const { return openings_; }
  std::vector<std::string> takeSetAside() { return std::exchange(setAside_, {}); }

 private:
  enum class Opened { Usable, Unusable, Unavailable };
  Opened tryOpen(bool create);
  // Connects to the file at path_ and decides whether it is ours; with
  // writing, makes it a ledger when it is empty.
  Opened connect(sql::Database::Access access);
  bool createSchema();
  // Marks the changes a new ledger needs not as done; inside its transaction.
  bool markChangesDone();
  // Adds the files' fingerprint column to a ledger made before it existed.
  Opened addFingerprints();
  // Adds the readings table to a ledger made before it existed.
  Opened addReadings();
  void setAside();
  bool stillSameFile() const;
  // Removes fresh files left beside path() by processes that have ended.
  void sweepFresh() const;

  std::string path_;
  int busyTimeoutMs_;
  Hooks hooks_;
  sql::Database db_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  uint64_t openings_ = 0;
  bool readOnly_ = false;
  bool absent_ = false;
  int64_t version_ = 0;
  bool followed_ = false;  // opened through a symbolic link at path()
  std::string problem_;
  std::vector<std::string> setAside_;
  int openWaitMs_ = 0;
  std::string freshPath_;  // the fresh file connected to, until placed
};

}  // namespace zarnivel
