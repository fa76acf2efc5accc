/*
 * Writes files so that readers see either the old contents or all of the new. Data goes to a
 * uniquely named temporary file beside the target and is written in full, synced and closed. It is
 * then renamed over the target, and the folder is synced afterwards. writeFileAtomically works
 * through AtomicWriteOps so that write, sync, close and rename can be replaced, and system() gives
 * the real calls. writePrivateFileAt follows the same steps inside a folder descriptor that
 * openPrivateFolder checked is owned by the user and not writable by others.
 */
#include "core/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace zarnivel {

namespace {

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A file in the root lies in "/", not in an empty folder name.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a write to `path` should replace: the target of a symbolic link,
// else `path` itself.
std::string resolveTarget(const std::string& path) {
  struct stat info {};
  // Replacing the link's target rather than the link leaves the link in place.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;  // a dangling link is replaced by the new file
  std::string target(resolved);
  std::free(resolved);
  return target;
}

// Opens a new, uniquely named file beside `target`; -1 when none could be made.
int createTemporary(const std::string& target, mode_t mode, std::string& name) {
  // Shared by all calls in the process so its names differ; the pid tells processes apart.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = target + ".tmp." + std::to_string(::getpid()) + "." +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    // Only a name clash is retried, up to 100 names; other errors end at once.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool writeAll(const AtomicWriteOps& ops, int fd, std::string_view contents) {
  const char* data = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    // write may take less than asked; the loop goes on from where it stopped.
    ssize_t written = ops.write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    // Sets errno so the caller's cleanup, which keeps errno, still reports a reason.
    if (written == 0) errno = EIO;  // no progress and no reason given
    if (written <= 0) return false;
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

int syncRetrying(const AtomicWriteOps& ops, int fd) {
  int result;
  do {
    result = ops.fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

void syncFolder(const AtomicWriteOps& ops, const std::string& folder) {
  // Syncing the folder makes the rename itself durable; failures are passed over since the file is
  // already in place.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncRetrying(ops, fd);
  ::close(fd);
}

}  // namespace

// The real system calls; other AtomicWriteOps values can stand in for them.
AtomicWriteOps AtomicWriteOps::system() {
  return {
      [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
      [](int fd) { return ::fsync(fd); },
      [](int fd) { return ::close(fd); },
      [](const char* from, const char* to) { return ::rename(from, to); },
  };
}

bool writeFileAtomically(const std::string& path, std::string_view contents) {
  return writeFileAtomically(path, contents, AtomicWriteOps::system());
}

bool writeFileAtomically(const std::string& path, std::string_view contents,
                         const AtomicWriteOps& ops) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  const std::string target = resolveTarget(path);
  struct stat existing {};
  // Only an existing regular file lends its mode; otherwise the temporary keeps 0666 less the
  // umask.
  bool keepMode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

  std::string temporary;
  int fd = createTemporary(target, 0666, temporary);
  if (fd < 0) return false;
  // Mode bits, setuid, setgid and sticky included, are copied before any data is written.
  bool ok = !keepMode || ::fchmod(fd, existing.st_mode & 07777) == 0;
  ok = ok && writeAll(ops, fd, contents) && syncRetrying(ops, fd) == 0;
  // The descriptor is gone after close whatever it returns; a failed close may
  // mean lost data, so it fails the write.
  ok = ops.close(fd) == 0 && ok;
  // Rename runs only when every earlier step succeeded, so the target is never replaced by partial
  // contents.
  ok = ok && ops.rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    // errno is kept across unlink so the caller sees the failure's reason, not the cleanup's.
    const int reason = errno;
    ::unlink(temporary.c_str());
    errno = reason;
    return false;
  }
  syncFolder(ops, folderOf(target));
  return true;
}

int openPrivateFolder(const std::string& folder, bool create) {
  if (folder.empty()) {
    errno = ENOENT;
    return -1;
  }
  // An existing folder is accepted here and checked below like any other.
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  // O_NOFOLLOW refuses a symbolic link as the folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return -1;
  }
  // The folder must be a directory owned by the effective user with no group or other write bit;
  // anything else gives EPERM.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool writePrivateFileAt(int folderFd, const std::string& name, std::string_view contents) {
  // The name must be a single component inside folderFd.
  if (folderFd < 0 || name.empty() || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The leading dot hides the temporary file from plain listings.
    temporary = "." + name + ".tmp." + std::to_string(::getpid()) + "." +
                std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    fd = ::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  const AtomicWriteOps ops = AtomicWriteOps::system();
  // The umask may only take bits away; make sure of 0600 all the same.
  bool ok = ::fchmod(fd, 0600) == 0;
  ok = ok && writeAll(ops, fd, contents) && syncRetrying(ops, fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // Renames within the same folder descriptor, so the folder's path is not looked up again.
  ok = ok && ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) == 0;
  if (!ok) {
    const int reason = errno;
    ::unlinkat(folderFd, temporary.c_str(), 0);
    errno = reason;
    return false;
  }
  // Makes the rename durable; its result is passed over.
  syncRetrying(ops, folderFd);
  return true;
}

bool createFolders(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Success is judged by what is there afterwards: a folder that already existed counts, whatever
  // create_directories reported.
  return std::filesystem::is_directory(folder, error);
}

}  // namespace zarnivel
