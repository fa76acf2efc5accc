#include "core/history/ledger_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "core/history/records_table.h"

namespace zarnivel {

namespace {
// Stamped into the file's header, so a database of anything else is told apart.
constexpr int64_t kApplicationId = 0x5A4C4447;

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

LedgerFile::LedgerFile(std::string path, int busyTimeoutMs, Hooks hooks)
    : path_(std::move(path)), busyTimeoutMs_(busyTimeoutMs), hooks_(std::move(hooks)) {}

LedgerFile::~LedgerFile() {
  close();
}

void LedgerFile::close() {
  if (hooks_.release) hooks_.release();  // statements go before their connection
  db_.close();
  if (!freshPath_.empty()) {
    ::unlink(freshPath_.c_str());
    freshPath_.clear();
  }
}

bool LedgerFile::stillSameFile() const {
  const std::string& path = freshPath_.empty() ? path_ : freshPath_;
  struct stat st;
  const int found = followed_ ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return found == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

namespace {

// A fresh file is named "<ledger>.new-<process id>-<number>".
std::string freshPrefix(const std::string& path) {
  return path + ".new-";
}

}  // namespace

void LedgerFile::sweepFresh() const {
  const std::string folder = folderOf(path_);
  const std::string prefix = freshPrefix(path_).substr(folder == "/" ? 1 : folder.size() + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || end == rest.data() || pid <= 0) continue;
    // Left by a process that has ended, and untouched for an hour (a process
    // of another PID namespace sharing the folder may still be writing it).
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + "/" + std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        now - st.st_mtime < 3600) {
      continue;
    }
    ::unlink(path.c_str());
  }
  ::closedir(dir);
}

bool LedgerFile::openFresh() {
  close();
  readOnly_ = false;
  absent_ = false;
  followed_ = false;
  if (path_.empty() || !makeFolders(folderOf(path_))) return false;
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 || errno != ENOENT) return false;
  sweepFresh();
  static std::atomic<uint64_t> freshFiles{0};
  const std::string fresh =
      freshPrefix(path_) + std::to_string(::getpid()) + "-" + std::to_string(++freshFiles);
  {
    const Descriptor file{
        ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return false;
  }
  freshPath_ = fresh;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  int code = SQLITE_OK;
  db_ = sql::Database::open(fresh, busyTimeoutMs_, &code);
  // Nothing else opens the file before it is placed, and a crash leaves only
  // the file itself behind: no journal to keep on disk, nothing to sync.
  const bool made = db_ && db_.exec("PRAGMA page_size = 16384") == SQLITE_OK &&
                    db_.exec("PRAGMA journal_mode = MEMORY") == SQLITE_OK &&
                    db_.exec("PRAGMA synchronous = OFF") == SQLITE_OK && createSchema() &&
                    hooks_.prepare(db_, false) == SQLITE_OK;
  if (!made) {
    close();
    return false;
  }
  version_ = kSchemaVersion;
  ++openings_;
  return true;
}

LedgerFile::Placed LedgerFile::placeFresh() {
  const std::string fresh = std::exchange(freshPath_, {});
  if (hooks_.release) hooks_.release();
  // Readers and writers alike then find the journal every ledger has.
  bool placed = db_.exec("PRAGMA journal_mode = WAL") == SQLITE_OK;
  db_.close();
  int error = 0;
  if (placed) {
    const Descriptor file{::open(fresh.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    placed = file.fd >= 0 && ::fsync(file.fd) == 0;
    if (!placed) error = errno;
  }
  if (placed && !renameNoReplace(fresh, path_)) {
    placed = false;
    error = errno;
  }
  if (placed) return Placed::Done;
  ::unlink(fresh.c_str());
  if (exists(path_)) return Placed::Taken;
  problem_ = error != 0 ? describe(error) : "cannot be written";
  return Placed::Failed;
}

bool LedgerFile::open(bool create, int waitMs) {
  if (db_ && stillSameFile()) return true;
  openWaitMs_ = waitMs;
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

LedgerFile::Opened LedgerFile::tryOpen(bool create) {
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
  const int flags =
      O_RDWR | O_CLOEXEC | O_NONBLOCK | (viaLink ? 0 : O_NOFOLLOW | (create ? O_CREAT : 0));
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

LedgerFile::Opened LedgerFile::connect(sql::Database::Access access) {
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
    return hooks_.prepare(db_, true) == SQLITE_OK ? Opened::Usable : Opened::Unavailable;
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

  code = hooks_.prepare(db_, false);
  // A table or column missing from a file stamped as ours: not our schema.
  if (code == SQLITE_ERROR) return Opened::Unusable;
  if (code != SQLITE_OK) return classify(code);
  db_.setBusyTimeout(std::min(busyTimeoutMs_, openWaitMs_));
  return Opened::Usable;
}

bool LedgerFile::createSchema() {
  // Another process may be creating the tables at this moment: the write lock
  // decides, and whoever comes second finds them made.
  if (db_.exec("BEGIN IMMEDIATE") != SQLITE_OK) return false;
  sql::Statement count = db_.prepare("SELECT count(*) FROM sqlite_master");
  const bool empty = count && count.step() == SQLITE_ROW && count.integer(0) == 0;
  count = sql::Statement();
  if (empty && (db_.exec(kSchema) != SQLITE_OK || db_.exec(records_table::kSchema) != SQLITE_OK ||
                db_.exec(kReadingsSchema) != SQLITE_OK || !markChangesDone())) {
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

bool LedgerFile::markChangesDone() {
  if (db_.exec(kChangesSchema) != SQLITE_OK) return false;
  sql::Statement mark = db_.prepare("INSERT INTO changes_done (name) VALUES (?1)");
  return mark && mark.bind(1, kStableLineKeys).run() == SQLITE_DONE;
}

LedgerFile::Opened LedgerFile::addFingerprints() {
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

LedgerFile::Opened LedgerFile::addReadings() {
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

void LedgerFile::setAside() {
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

void LedgerFile::failed(int code) {
  if (unusable(code)) {
    close();
    setAside();
  } else if (code != SQLITE_BUSY && code != SQLITE_LOCKED) {
    close();
  }
}

}  // namespace zarnivel
