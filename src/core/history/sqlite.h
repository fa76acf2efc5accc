#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// A thin layer over the SQLite C interface: a connection and prepared
// statements that close themselves. Results are SQLite's primary result codes
// (SQLITE_OK, SQLITE_ROW, SQLITE_DONE, SQLITE_BUSY, ...); nothing throws. Values
// always travel as bound parameters, never inside SQL text. Like the
// connection below it, an object is used by one thread at a time.
namespace zarnivel::sql {

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return statement_ != nullptr; }

  // Parameters are numbered from 1. A text is not copied: it must stay as it
  // is until the statement is stepped to its end or reset. A failed bind makes
  // the next step() return its code.
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  // Bytes bound as a BLOB, under the same rule as a text.
  Statement& bindBlob(int index, std::string_view bytes);
  Statement& bindNull(int index);

  // SQLITE_ROW while there are rows, then SQLITE_DONE, or an error code.
  int step();
  // Runs a statement that returns no rows to its end: SQLITE_DONE or an error.
  int run();
  // Ready to run again, all parameters unbound.
  void reset();
  // Ready to run again, the parameters left bound: for a caller that binds
  // each of them anew before the next step().
  void rewind();

  // Columns of the current row, numbered from 0. A text is valid until the
  // next step() or reset().
  int64_t integer(int column) const;
  double real(int column) const;
  std::string_view text(int column) const;
  std::string_view blob(int column) const;
  bool isNull(int column) const;

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  sqlite3_stmt* statement_ = nullptr;
  int bindError_ = 0;
};

class Database {
 public:
  Database() = default;
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  enum class Access {
    ReadWrite,
    ReadOnly,
    // Read-only, taking the file as one that nothing changes: no locks, no
    // journal files. For a file that cannot even be read otherwise.
    Immutable,
  };

  // Opens (not creates) the database file at `path`, with a busy timeout. On
  // failure the result is closed and `code` says why.
  static Database open(const std::string& path, int busyTimeoutMs, int* code,
                       Access access = Access::ReadWrite);

  // How long a call waits for another connection's lock from now on.
  void setBusyTimeout(int busyTimeoutMs);

  explicit operator bool() const { return db_ != nullptr; }
  void close();

  // Runs one or more statements without parameters.
  int exec(const char* sql);
  // Prepares one statement; an empty statement on failure, with `code` set.
  Statement prepare(const char* sql, int* code = nullptr);

  int64_t lastInsertId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const;
  // The OS error number behind the last failure, or 0.
  int systemError() const;
  // True while a transaction is open.
  bool inTransaction() const;
  // Frees the connection's cached pages that no statement is using.
  void releaseMemory();

 private:
  sqlite3* db_ = nullptr;
};

// The primary code of a result (extended codes reduced to their family).
inline int primary(int code) {
  return code & 0xff;
}

}  // namespace zarnivel::sql
