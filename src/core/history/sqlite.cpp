/*
 * Wraps the SQLite C interface in two move-only owners. Database opens a connection in one of
 * three access modes and prepares Statements on it; each Statement finalizes its handle when
 * destroyed or overwritten. Bind calls keep only the first failing code, and step() returns that
 * code instead of running, so a chain of binds needs one check at the step. Every code handed back
 * is reduced to its family with primary().
 */
#include "core/history/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace zarnivel::sql {

Statement::~Statement() {
  if (statement_ != nullptr) sqlite3_finalize(statement_);
}

// The moved-from object keeps a null handle, so its destructor finalizes nothing, and its pending
// bind error travels with the handle.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      bindError_(std::exchange(other.bindError_, 0)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The handle held until now is finalized before the other's is taken, or it would leak.
    if (statement_ != nullptr) sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    bindError_ = std::exchange(other.bindError_, 0);
  }
  return *this;
}

namespace {

// A later success never hides an earlier failure: a failed bind of parameter 2 followed by a good
// bind of parameter 3 still leaves parameter 2's code for step().
void keepFirstError(int& kept, int code) {
  if (code != SQLITE_OK && kept == SQLITE_OK) kept = code;
}

}  // namespace

Statement& Statement::bind(int index, int64_t value) {
  keepFirstError(bindError_, sqlite3_bind_int64(statement_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  keepFirstError(bindError_, sqlite3_bind_double(statement_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // A text with no characters may have a null data pointer, which SQLite
  // would bind as NULL.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_STATIC makes SQLite keep the pointer rather than copy the bytes, which is why a bound
  // text must outlive the step.
  keepFirstError(bindError_, sqlite3_bind_text64(statement_, index, data, text.size(),
                                                 SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bindNull(int index) {
  keepFirstError(bindError_, sqlite3_bind_null(statement_, index));
  return *this;
}

int Statement::step() {
  // A statement with a failed bind is never executed, so it cannot run with a parameter missing.
  if (bindError_ != SQLITE_OK) return primary(bindError_);
  return primary(sqlite3_step(statement_));
}

int Statement::run() {
  int code = step();
  // Any rows are stepped past and dropped; the loop ends on SQLITE_DONE or the first error.
  while (code == SQLITE_ROW)
    code = step();
  return code;
}

void Statement::reset() {
  sqlite3_reset(statement_);
  // Clearing sets every parameter to NULL, and the kept bind error is dropped so the next run
  // starts clean.
  sqlite3_clear_bindings(statement_);
  bindError_ = SQLITE_OK;
}

void Statement::rewind() {
  // Bindings stay, so any parameter not bound again reuses the previous run's value.
  sqlite3_reset(statement_);
  bindError_ = SQLITE_OK;
}

int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(statement_, column);
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  const char* data = bytes.data() != nullptr ? bytes.data() : "";
  keepFirstError(bindError_,
                 sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_STATIC));
  return *this;
}

std::string_view Statement::blob(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  // A NULL column and an empty blob both come back as an empty view; isNull() tells them apart.
  if (data == nullptr) return {};
  return std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::string_view Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (data == nullptr) return {};
  return std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

Database::~Database() {
  close();
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

namespace {

// `path` as a "file:" URI with the immutable parameter: every byte but the
// unreserved ones percent-encoded.
std::string immutableUri(const std::string& path) {
  // Each byte that is not kept becomes '%' and two hex digits. For example, a space (0x20) becomes
  // "%20", so a space, '?' or '#' in a path is not read as URI syntax.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

Database Database::open(const std::string& path, int busyTimeoutMs, int* code, Access access) {
  // Nothing here reads how much memory SQLite holds: its count, under a
  // lock shared by every connection, is left off for each allocation. Set
  // once before the library starts (later it is refused, and nothing changes).
  [[maybe_unused]] static const int counted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  Database result;
  sqlite3* db = nullptr;
  int opened = SQLITE_OK;
  // NOMUTEX turns off the connection's own locking, so each object must stay with one thread at a
  // time.
  switch (access) {
    case Access::ReadWrite:
      opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                               nullptr);
      break;
    case Access::ReadOnly:
      opened =
          sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
      break;
    case Access::Immutable:
      opened =
          sqlite3_open_v2(immutableUri(path).c_str(), &db,
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
      break;
  }
  if (opened != SQLITE_OK) {
    if (code != nullptr) *code = primary(opened);
    sqlite3_close_v2(db);  // a handle is returned even on failure
    return result;
  }
  // The timeout is set only on a connection that opened.
  sqlite3_busy_timeout(db, busyTimeoutMs);
  result.db_ = db;
  if (code != nullptr) *code = SQLITE_OK;
  return result;
}

void Database::setBusyTimeout(int busyTimeoutMs) {
  if (db_ != nullptr) sqlite3_busy_timeout(db_, busyTimeoutMs);
}

void Database::close() {
  // Statements are finalized by their owners first; close_v2 waits for any
  // left over instead of failing.
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

int Database::exec(const char* sql) {
  return primary(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

Statement Database::prepare(const char* sql, int* code) {
  sqlite3_stmt* statement = nullptr;
  const int prepared =
      sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (code != nullptr) *code = primary(prepared);
  if (prepared != SQLITE_OK) {
    sqlite3_finalize(statement);
    return Statement();
  }
  return Statement(statement);
}

int64_t Database::lastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const {
  return sqlite3_changes(db_);
}

int Database::systemError() const {
  return db_ != nullptr ? sqlite3_system_errno(db_) : 0;
}

// Autocommit is off only between a BEGIN and its end, and a closed database reports false.
bool Database::inTransaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

void Database::releaseMemory() {
  if (db_) sqlite3_db_release_memory(db_);
}

}  // namespace zarnivel::sql
