#include "core/history/ledger.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/scan/log_fingerprint.h"
#include "core/history/record_merge.h"
#include "core/history/records_table.h"
#include "core/platform/clock.h"
#include "core/scan/line_parser.h"

namespace zarnivel {

namespace {

// Stamped into the file's header, so a database of anything else is told apart.
constexpr int64_t kApplicationId = 0x5A4C4447;
constexpr int64_t kSchemaVersion = 1;

// Texts that repeat from record to record (model, project, session) are kept
// once in `texts`. A file's `path` is NULL once the file is retired. The
// records table is records_table's.
constexpr const char* kSchema = R"(
CREATE TABLE texts (
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL UNIQUE);
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  path TEXT UNIQUE,
  size INTEGER NOT NULL,
  fingerprint INTEGER);
PRAGMA application_id = 1514947655;
PRAGMA user_version = 1;
)";

// Each live file's reading, so that a later run goes on from its read
// position (kept_reading.h). Added to a ledger that lacks it; its bytes say
// their own format, so a reading of another version is never used.
constexpr const char* kReadingsSchema = R"(
CREATE TABLE IF NOT EXISTS readings (
  file INTEGER PRIMARY KEY REFERENCES files (id),
  memory BLOB NOT NULL);
)";
static_assert(kApplicationId == 1514947655);

// Codes that say the file itself is not a usable ledger.
bool unusable(int code) {
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Creates `folder` and any missing parents, each new one with mode 0700.
bool makeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '/') continue;
    const std::string prefix = folder.substr(0, i);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Renames without ever replacing what is at `to`.
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()) == 0;
  if (exists(to)) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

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
    : path_(std::move(path)), busyTimeoutMs_(busyTimeoutMs) {}

Ledger::~Ledger() {
  close();
}

void Ledger::close() {
  statements_.reset();  // statements go before their connection
  db_.close();
  textIds_.clear();
  textsById_.clear();
}

bool Ledger::stillSameFile() const {
  struct stat st;
  const int found = followed_ ? ::stat(path_.c_str(), &st) : ::lstat(path_.c_str(), &st);
  return found == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool Ledger::open() {
  return open(false);
}

bool Ledger::open(bool create) {
  if (db_ && stillSameFile()) return true;
  // At most one file is set aside per call.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (tryOpen(create)) {
      case Opened::Usable:
        ++openings_;
        return true;
      case Opened::Unavailable:
        close();
        return false;
      case Opened::Unusable:
        close();
        setAside();
        break;
    }
  }
  return false;
}

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string describe(int error) {
  if (error == EACCES || error == EPERM) return "permission denied";
  if (error == EROFS) return "read-only file system";
  if (error == ENOSPC) return "no space left";
  return std::strerror(error);
}

}  // namespace

Ledger::Opened Ledger::tryOpen(bool create) {
  close();
  readOnly_ = false;
  absent_ = false;
  if (path_.empty()) return Opened::Unavailable;
  if (create && !makeFolders(folderOf(path_))) {
    problem_ = describe(errno);
    return Opened::Unavailable;
  }

  // A symbolic link is followed only to a plain file of this user's (a
  // ledger kept on another disk, or among dotfiles); it is never followed to
  // make a file, and whatever else it leads to is no ledger: the link is set
  // aside, never what it points at.
  followed_ = false;
  struct stat link;
  const bool viaLink = ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  auto linkAside = [&] {
    device_ = link.st_dev;
    inode_ = link.st_ino;
    return Opened::Unusable;
  };
  const int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK |
                    (viaLink ? 0 : O_NOFOLLOW | (create ? O_CREAT : 0));
  Descriptor file{::open(path_.c_str(), flags, 0600)};
  if (viaLink && file.fd < 0 && errno == ENOENT) return linkAside();  // leads nowhere
  bool writable = true;
  if (file.fd < 0) {
    const int error = errno;
    if (error == ENOENT && !create) {
      absent_ = true;  // nothing kept yet; a folder in the way is not "absent"
      return Opened::Unavailable;
    }
    if (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY) {
      // Not ours to write (a ledger left owned by another user, an immutable
      // file, a read-only mount): read what can be read, change nothing.
      problem_ = describe(error);
      file.fd =
          ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (viaLink ? 0 : O_NOFOLLOW));
      if (file.fd < 0) return Opened::Unavailable;
      writable = false;
    } else {
      struct stat st;
      if (::lstat(path_.c_str(), &st) != 0) {
        problem_ = describe(error);
        return Opened::Unavailable;
      }
      device_ = st.st_dev;
      inode_ = st.st_ino;
      // Something is there that is no file of ours: a folder, a link, a device.
      const bool notOurs = error == EISDIR || error == ELOOP || error == ENXIO;
      return notOurs ? Opened::Unusable : Opened::Unavailable;
    }
  }
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return Opened::Unavailable;
  // An empty file is made a ledger only where it stands, never through a link.
  if (viaLink && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size == 0))
    return linkAside();
  device_ = st.st_dev;
  inode_ = st.st_ino;
  followed_ = viaLink;
  if (!S_ISREG(st.st_mode)) return writable ? Opened::Unusable : Opened::Unavailable;

  if (writable) {
    const Opened opened = connect(sql::Database::Access::ReadWrite);
    if (opened == Opened::Unusable && viaLink) {
      followed_ = false;
      return linkAside();  // leads to something that is no ledger
    }
    if (opened != Opened::Unavailable) {
      // Only now is the file known to be ours to change. The journal files
      // SQLite creates take the database file's mode.
      if (opened == Opened::Usable) {
        if ((st.st_mode & 077) != 0) ::fchmod(file.fd, 0600);
        problem_.clear();
      }
      return opened;
    }
  }
  // Read as it is, without a journal if need be: its records still count.
  for (const auto access : {sql::Database::Access::ReadOnly, sql::Database::Access::Immutable}) {
    if (connect(access) == Opened::Usable) {
      readOnly_ = true;
      if (problem_.empty()) problem_ = "cannot be written";
      return Opened::Usable;
    }
  }
  return Opened::Unavailable;
}

Ledger::Opened Ledger::connect(sql::Database::Access access) {
  close();
  const bool readOnly = access != sql::Database::Access::ReadWrite;
  // A ledger that cannot be read nor written now is never set aside from here.
  auto classify = [&](int failure) {
    if (!readOnly && failure == SQLITE_FULL) problem_ = describe(ENOSPC);
    if (!readOnly && (failure == SQLITE_READONLY || failure == SQLITE_CANTOPEN ||
                      failure == SQLITE_PERM || failure == SQLITE_IOERR)) {
      problem_ = describe(db_ ? db_.systemError() : 0);
      if (problem_ == describe(0)) problem_ = "cannot be written";
    }
    return unusable(failure) && !readOnly ? Opened::Unusable : Opened::Unavailable;
  };
  int code = SQLITE_OK;
  db_ = sql::Database::open(path_, std::min(busyTimeoutMs_, openWaitMs_), &code, access);
  if (!db_) return classify(code);

  // Ours or another's is decided on one snapshot: a ledger being made by
  // another process is seen either empty or whole.
  int64_t application = 0;
  int64_t version = 0;
  int64_t objects = 0;
  {
    sql::Statement check = db_.prepare(
        "SELECT (SELECT application_id FROM pragma_application_id), "
        "(SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)",
        &code);
    if (!check) return classify(code);
    code = check.step();
    if (code != SQLITE_ROW) return classify(code);
    application = check.integer(0);
    version = check.integer(1);
    objects = check.integer(2);
  }
  const bool empty = application == 0 && version == 0 && objects == 0;
  if (readOnly) {
    // Anything with our stamp and the columns we read, even a later schema.
    if (empty || application != kApplicationId || version < 1) return Opened::Unavailable;
    version_ = version;
    statements_ = std::make_unique<Statements>();
    return statements_->prepare(db_, true) == SQLITE_OK ? Opened::Usable : Opened::Unavailable;
  }
  if (!empty && application != kApplicationId) return Opened::Unusable;  // another program's
  if (!empty && version > kSchemaVersion) {
    // Written by a later version of this program: read, never written.
    problem_ = "made by a later version";
    return Opened::Unavailable;
  }
  if (!empty && version != kSchemaVersion) return Opened::Unusable;
  version_ = kSchemaVersion;

  db_.setBusyTimeout(busyTimeoutMs_);
  // Larger pages for a new ledger: fewer pages to write and index, and fewer
  // writes. Only possible before the journal becomes a WAL.
  if (empty) db_.exec("PRAGMA page_size = 16384");
  sql::Statement wal = db_.prepare("PRAGMA journal_mode = WAL", &code);
  if (!wal) return classify(code);
  code = wal.run();
  if (code != SQLITE_DONE) return classify(code);
  wal = sql::Statement();
  code = db_.exec("PRAGMA synchronous = NORMAL");
  if (code != SQLITE_OK) return classify(code);
  if (empty && !createSchema()) return Opened::Unavailable;
  if (!empty) {
    const Opened added = addFingerprints();
    if (added != Opened::Usable) return added;
    const Opened readings = addReadings();
    if (readings != Opened::Usable) return readings;
  }

  statements_ = std::make_unique<Statements>();
  code = statements_->prepare(db_, false);
  // A table or column missing from a file stamped as ours: not our schema.
  if (code == SQLITE_ERROR) return Opened::Unusable;
  if (code != SQLITE_OK) return classify(code);
  db_.setBusyTimeout(std::min(busyTimeoutMs_, openWaitMs_));
  return Opened::Usable;
}

bool Ledger::createSchema() {
  // Another process may be creating the tables at this moment: the write lock
  // decides, and whoever comes second finds them made.
  if (db_.exec("BEGIN IMMEDIATE") != SQLITE_OK) return false;
  sql::Statement count = db_.prepare("SELECT count(*) FROM sqlite_master");
  const bool empty = count && count.step() == SQLITE_ROW && count.integer(0) == 0;
  count = sql::Statement();
  if (empty && (db_.exec(kSchema) != SQLITE_OK || db_.exec(records_table::kSchema) != SQLITE_OK ||
                db_.exec(kReadingsSchema) != SQLITE_OK)) {
    db_.exec("ROLLBACK");
    return false;
  }
  if (db_.exec("COMMIT") != SQLITE_OK) {
    db_.exec("ROLLBACK");
    return false;
  }
  if (!empty) {
    // Made by someone else meanwhile: it must be ours to be used.
    sql::Statement application = db_.prepare("PRAGMA application_id");
    return application && application.step() == SQLITE_ROW &&
           application.integer(0) == kApplicationId;
  }
  return true;
}

Ledger::Opened Ledger::addFingerprints() {
  auto present = [&] { return static_cast<bool>(db_.prepare("SELECT fingerprint FROM files")); };
  if (present()) return Opened::Usable;
  int code = db_.exec("BEGIN IMMEDIATE");
  if (code != SQLITE_OK) return unusable(code) ? Opened::Unusable : Opened::Unavailable;
  // Another process may have added it meanwhile; a ledger without a files
  // table is left for the statements to find foreign.
  if (!present() && db_.prepare("SELECT 1 FROM files")) {
    code = db_.exec("ALTER TABLE files ADD COLUMN fingerprint INTEGER");
    if (code != SQLITE_OK) {
      db_.exec("ROLLBACK");
      return unusable(code) ? Opened::Unusable : Opened::Unavailable;
    }
  }
  code = db_.exec("COMMIT");
  if (code != SQLITE_OK) {
    db_.exec("ROLLBACK");
    return unusable(code) ? Opened::Unusable : Opened::Unavailable;
  }
  return Opened::Usable;
}

Ledger::Opened Ledger::addReadings() {
  if (db_.prepare("SELECT 1 FROM readings")) return Opened::Usable;
  int code = db_.exec("BEGIN IMMEDIATE");
  if (code != SQLITE_OK) return unusable(code) ? Opened::Unusable : Opened::Unavailable;
  code = db_.exec(kReadingsSchema);
  if (code == SQLITE_OK) code = db_.exec("COMMIT");
  if (code != SQLITE_OK) {
    db_.exec("ROLLBACK");
    return unusable(code) ? Opened::Unusable : Opened::Unavailable;
  }
  return Opened::Usable;
}

void Ledger::setAside() {
  // When the file at the path is no longer the one found unusable, another
  // process has dealt with it already.
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) return;
  std::string kept;
  for (int n = 1; n < 1000; ++n) {
    std::string candidate = path_ + ".unreadable";
    if (n > 1) candidate += "." + std::to_string(n);
    if (!exists(candidate) && !exists(candidate + "-wal") && !exists(candidate + "-shm")) {
      kept = std::move(candidate);
      break;
    }
  }
  if (kept.empty() || !renameNoReplace(path_, kept)) return;
  // The journal belongs to the file it was written for; a new ledger must not
  // find it.
  for (const char* suffix : {"-wal", "-shm"})
    renameNoReplace(path_ + suffix, kept + suffix);
  setAside_.push_back(std::move(kept));
}

void Ledger::failed(int code) {
  if (unusable(code)) {
    close();
    setAside();
  } else if (code != SQLITE_BUSY && code != SQLITE_LOCKED) {
    close();
  }
}

std::optional<LedgerFiles> Ledger::files() {
  if (!open()) return absent_ ? std::optional<LedgerFiles>(LedgerFiles()) : std::nullopt;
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

std::optional<std::vector<UsageRecord>> Ledger::records(std::span<const int64_t> fileIds) {
  std::vector<UsageRecord> records;
  if (fileIds.empty()) return records;
  if (!open()) return absent_ ? std::optional(std::move(records)) : std::nullopt;
  for (const int64_t file : fileIds) {
    sql::Statement& rows = statements_->recordsOfFile;
    rows.bind(1, file);
    int code;
    while ((code = rows.step()) == SQLITE_ROW) {
      UsageRecord record;
      record.key = std::string(rows.text(0));
      record.date = rows.real(1);
      record.tokens = {rows.integer(3), rows.integer(4), rows.integer(5), rows.integer(6),
                       rows.integer(7)};
      record.cost = rows.real(8);
      if (!plausible(record)) continue;  // a damaged row costs itself, nothing more
      record.date = notAhead(record.date);
      const std::optional<SharedText> model = textById(rows.integer(2));
      const std::optional<SharedText> project = model ? textById(rows.integer(9)) : std::nullopt;
      const std::optional<SharedText> session = project ? textById(rows.integer(10)) : std::nullopt;
      if (!session) {
        code = lastError_;
        break;
      }
      record.model = *model;
      record.project = *project;
      record.session = *session;
      records.push_back(std::move(record));
    }
    rows.reset();
    if (code != SQLITE_DONE) {
      failed(code);
      return std::nullopt;
    }
  }
  return records;
}

std::optional<std::vector<LedgerRecord>> Ledger::allRecords() {
  std::vector<LedgerRecord> records;
  if (!open()) return absent_ ? std::optional(std::move(records)) : std::nullopt;
  // The largest row id bounds the rows (and is found without reading them).
  if (sql::Statement last = db_.prepare("SELECT max(id) FROM records");
      last && last.step() == SQLITE_ROW) {
    records.reserve(static_cast<size_t>(std::clamp<int64_t>(last.integer(0), 0, 1 << 24)));
  }
  sql::Statement& rows = statements_->allRecords;
  // The texts by id, in a table as long as the largest id seen (ids are
  // handed out one after another), each looked up once.
  constexpr int64_t kTableIds = 1 << 20;
  std::vector<std::optional<SharedText>> texts;
  auto text = [&](int64_t id) -> std::optional<SharedText> {
    if (id < 0 || id >= kTableIds) return textById(id);
    const auto at = static_cast<size_t>(id);
    if (at >= texts.size()) texts.resize(at + 1);
    if (!texts[at]) texts[at] = textById(id);
    return texts[at];
  };
  const Instant now = SystemClock::instance().now();
  int code;
  while ((code = rows.step()) == SQLITE_ROW) {
    LedgerRecord& row = records.emplace_back();
    UsageRecord& record = row.record;
    record.date = rows.real(1);
    record.tokens = {rows.integer(3), rows.integer(4), rows.integer(5), rows.integer(6),
                     rows.integer(7)};
    record.cost = rows.real(8);
    if (!plausible(record)) {  // a damaged row costs itself, nothing more
      records.pop_back();
      continue;
    }
    record.key = SharedText(rows.text(0));
    record.date = records_table::notAhead(record.date, now);
    std::optional<SharedText> model = text(rows.integer(2));
    std::optional<SharedText> project = model ? text(rows.integer(9)) : std::nullopt;
    std::optional<SharedText> session = project ? text(rows.integer(10)) : std::nullopt;
    if (!session) {
      records.pop_back();
      code = lastError_;
      break;
    }
    record.model = std::move(*model);
    record.project = std::move(*project);
    record.session = std::move(*session);
    row.id = rows.integer(11);
  }
  rows.reset();
  if (code != SQLITE_DONE) {
    failed(code);
    return std::nullopt;
  }
  return records;
}

std::optional<std::unordered_map<int64_t, KeptReading>> Ledger::readings(const LedgerFiles& files) {
  std::unordered_map<int64_t, KeptReading> readings;
  if (!open()) return absent_ ? std::optional(std::move(readings)) : std::nullopt;
  if (version_ != kSchemaVersion || !statements_->allReadings) return readings;
  std::unordered_map<int64_t, const std::string*> pathOf;
  for (const auto& [path, file] : files.live)
    pathOf.emplace(file.id, &path);
  sql::Statement& rows = statements_->allReadings;
  int code;
  while ((code = rows.step()) == SQLITE_ROW) {
    auto path = pathOf.find(rows.integer(0));
    if (path == pathOf.end()) continue;
    std::optional<KeptReading> reading = decodeReading(rows.blob(1), *path->second);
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
  sql::Statement& find = statements_->textByContent;
  find.bind(1, text);
  int code = find.step();
  std::optional<int64_t> id;
  if (code == SQLITE_ROW) id = find.integer(0);
  find.reset();
  if (code == SQLITE_DONE) {
    sql::Statement& insert = statements_->insertText;
    code = insert.bind(1, text).run();
    insert.reset();
    if (code == SQLITE_DONE) id = db_.lastInsertId();
  }
  if (!id) {
    lastError_ = code;
    return std::nullopt;
  }
  textIds_.emplace(std::move(owned), *id);
  return id;
}

int Ledger::keepReading(const LedgerBatch& batch, int64_t file, std::optional<int64_t> before,
                        const std::vector<int64_t>& ids,
                        const std::unordered_map<std::string_view, int64_t>& rowOfKey) {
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
  for (const std::string& key : reading.repeats) {
    if (auto known = rowOfKey.find(key); known != rowOfKey.end()) {
      keys.push_back({known->second, KeptReading::kNoPlace});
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
  KeptReading memory = reading.memory;
  memory.offset = batch.offset;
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
  memory.keys = std::move(keys);
  const std::string bytes = encodeReading(memory, batch.path);
  const int code = s.putReading.bind(1, file).bindBlob(2, bytes).run();
  s.putReading.reset();
  return code;
}

bool Ledger::write(std::span<const LedgerBatch> batches) {
  if (batches.empty()) return true;
  if (readOnly_) close();  // perhaps writable by now
  openWaitMs_ = busyTimeoutMs_;
  // Read positions alone are not worth a new file: without one the files are
  // simply read again from their start.
  const bool keeps = std::any_of(batches.begin(), batches.end(),
                                 [](const LedgerBatch& batch) { return !batch.records.empty(); });
  bool opened = open(false);
  if (!opened && absent_ && !keeps) {
    openWaitMs_ = kReadWaitMs;
    return true;
  }
  if (!opened && absent_) opened = open(true);
  openWaitMs_ = kReadWaitMs;
  if (!opened || readOnly_) return false;
  db_.setBusyTimeout(busyTimeoutMs_);
  struct ReadWait {
    sql::Database& db;
    ~ReadWait() { db.setBusyTimeout(kReadWaitMs); }
  } readWait{db_};
  Statements& s = *statements_;
  int code = s.begin.run();
  s.begin.reset();
  if (code != SQLITE_DONE) {
    failed(code);
    return false;
  }
  auto fail = [&](int failure) {
    s.rollback.run();
    s.rollback.reset();
    textIds_.clear();  // ids handed out in the transaction are gone with it
    failed(failure);
    return false;
  };

  std::vector<int64_t> fileIds(batches.size());
  // Per batch: the read position recorded before it, when the file was
  // known and not rewritten.
  std::vector<std::optional<int64_t>> before(batches.size());
  bool retired = false;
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
    if (code != SQLITE_DONE) return fail(code);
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
      if (code != SQLITE_DONE) return fail(code);
      retired = true;
      row.reset();
    }
    if (!row) {
      s.insertFile.bind(1, std::string_view(batch.path)).bind(2, offset);
      bindFingerprint(s.insertFile, 3, batch.fingerprint);
      code = s.insertFile.run();
      s.insertFile.reset();
      if (code != SQLITE_DONE) return fail(code);
      fileIds[i] = db_.lastInsertId();
    } else {
      fileIds[i] = row->id;
      before[i] = row->size;
      const bool firstFingerprint = !row->fingerprint && row->size == offset && batch.fingerprint;
      if (row->size < offset || firstFingerprint) {
        s.setFileSize.bind(1, row->id).bind(2, offset);
        bindFingerprint(s.setFileSize, 3, batch.fingerprint);
        code = s.setFileSize.run();
        s.setFileSize.reset();
        if (code != SQLITE_DONE) return fail(code);
      }
    }
  }

  // Each record's text ids, looked up in file order, where neighbours mostly
  // share their texts; then the rows in key order, so that the key index
  // grows at its end instead of at random places.
  struct Row {
    std::string_view key;
    const UsageRecord* record;
    int64_t file, model, project, session;
    int64_t* id;  // where the record's row goes
  };
  std::vector<std::vector<int64_t>> ids(batches.size());
  std::vector<Row> order;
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
  auto idOf = [this](const SharedText& text, LastText& last) -> std::optional<int64_t> {
    if (last.data == text.data()) return last.id;
    std::optional<int64_t> id = textId(text);
    if (id) last = {text.data(), *id};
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
      if (!session) return fail(lastError_);
      order.push_back(
          {record.key, &record, fileIds[i], *model, *project, *session, &ids[i][index++]});
    }
  }
  std::sort(order.begin(), order.end(), [](const Row& a, const Row& b) { return a.key < b.key; });

  for (const Row& row : order) {
    const UsageRecord* record = row.record;
    const std::string_view key = row.key;
    const int64_t file = row.file;
    const Tokens& t = record->tokens;
    code = s.insertRecord.bind(1, key)
               .bind(2, file)
               .bind(3, notAhead(record->date))
               .bind(4, row.model)
               .bind(5, t.input)
               .bind(6, t.output)
               .bind(7, t.write5m)
               .bind(8, t.write1h)
               .bind(9, t.cacheRead)
               .bind(10, record->cost)
               .bind(11, row.project)
               .bind(12, row.session)
               .run();
    s.insertRecord.reset();
    if (code != SQLITE_DONE) return fail(code);
    if (db_.changes() > 0) {
      *row.id = db_.lastInsertId();
      continue;
    }

    // The key is held already: keep the larger counts, under the file it was
    // found in now.
    code = s.recordByKey.bind(1, key).step();
    if (code != SQLITE_ROW) {
      s.recordByKey.reset();
      return fail(code == SQLITE_DONE ? SQLITE_CORRUPT : code);
    }
    const int64_t id = s.recordByKey.integer(0);
    *row.id = id;
    const int64_t heldFile = s.recordByKey.integer(1);
    Counts held;
    held.tokens = {s.recordByKey.integer(2), s.recordByKey.integer(3), s.recordByKey.integer(4),
                   s.recordByKey.integer(5), s.recordByKey.integer(6)};
    held.cost = s.recordByKey.real(7);
    const bool another = s.recordByKey.integer(8) != 0;
    s.recordByKey.reset();
    if (another) {
      // Brought by another computer first: this computer's log decides every
      // field of its own record, none of the other's counts kept.
      code = s.claimRecord.bind(1, id)
                 .bind(2, file)
                 .bind(3, notAhead(record->date))
                 .bind(4, row.model)
                 .bind(5, t.input)
                 .bind(6, t.output)
                 .bind(7, t.write5m)
                 .bind(8, t.write1h)
                 .bind(9, t.cacheRead)
                 .bind(10, record->cost)
                 .bind(11, row.project)
                 .bind(12, row.session)
                 .run();
      s.claimRecord.reset();
      if (code != SQLITE_DONE) return fail(code);
      continue;
    }
    // The version found now gives the date and texts, as a scan's version
    // wins over a kept one; the counts are the larger of the two.
    const Instant date = notAhead(record->date);
    code = s.fieldsOf.bind(1, id).step();
    const bool sameFields = code == SQLITE_ROW && s.fieldsOf.real(0) == date &&
                            s.fieldsOf.integer(1) == row.model &&
                            s.fieldsOf.integer(2) == row.project &&
                            s.fieldsOf.integer(3) == row.session;
    s.fieldsOf.reset();
    if (code != SQLITE_ROW) return fail(code == SQLITE_DONE ? SQLITE_CORRUPT : code);
    const Counts merged = mergeCounts(record->model, held, countsOf(*record));
    if (heldFile == file && sameFields && merged.tokens == held.tokens && merged.cost == held.cost)
      continue;
    const Tokens& m = merged.tokens;
    if (!sameFields) {
      code = s.claimRecord.bind(1, id)
                 .bind(2, file)
                 .bind(3, date)
                 .bind(4, row.model)
                 .bind(5, m.input)
                 .bind(6, m.output)
                 .bind(7, m.write5m)
                 .bind(8, m.write1h)
                 .bind(9, m.cacheRead)
                 .bind(10, merged.cost)
                 .bind(11, row.project)
                 .bind(12, row.session)
                 .run();
      s.claimRecord.reset();
      if (code != SQLITE_DONE) return fail(code);
      continue;
    }
    code = s.updateRecord.bind(1, id)
               .bind(2, file)
               .bind(3, m.input)
               .bind(4, m.output)
               .bind(5, m.write5m)
               .bind(6, m.write1h)
               .bind(7, m.cacheRead)
               .bind(8, merged.cost)
               .run();
    s.updateRecord.reset();
    if (code != SQLITE_DONE) return fail(code);
  }

  // The rows of this write's keys, for the readings' repeated keys.
  std::unordered_map<std::string_view, int64_t> rowOfKey;
  if (std::any_of(batches.begin(), batches.end(),
                  [](const LedgerBatch& b) { return b.reading && !b.reading->repeats.empty(); })) {
    rowOfKey.reserve(order.size());
    for (const Row& row : order)
      rowOfKey.emplace(row.key, *row.id);
  }
  for (size_t i = 0; i < batches.size(); ++i) {
    code = keepReading(batches[i], fileIds[i], before[i], ids[i], rowOfKey);
    if (code != SQLITE_DONE) return fail(code);
  }
  if (retired) {
    code = s.dropRetiredReadings.run();
    s.dropRetiredReadings.reset();
    if (code != SQLITE_DONE) return fail(code);
    code = s.dropEmptyRetired.run();
    s.dropEmptyRetired.reset();
    if (code != SQLITE_DONE) return fail(code);
  }
  code = s.commit.run();
  s.commit.reset();
  if (code != SQLITE_DONE) return fail(code);
  // A large write fills the page cache, which a long-running program would
  // otherwise keep until it closes the ledger; reads fill it again as needed.
  db_.releaseMemory();
  return true;
}

}  // namespace zarnivel
