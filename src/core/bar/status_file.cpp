/*
 * Keeps the status file inside a folder that is this user's alone. Folder opens that folder once,
 * and every call then acts relative to its descriptor using the file's bare name. Writers replace
 * the file whole or renew its age, and the reader trusts only a small, private, fresh regular
 * file.
 */
#include "core/bar/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/bar/bar_format.h"

namespace zarnivel {

namespace {

constexpr off_t kStatusFileLimit = 64 * 1024;
// A file this far ahead of the clock is still fresh: file systems and clocks
// disagree by a little.
constexpr double kFutureSlack = 5;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Example: "/run/z/status.json" gives "/run/z", "/status.json" gives "/" through the max with 1,
  // and a bare name gives ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, std::max<size_t>(slash, 1));
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The status file's folder, open when it is this user's alone; -1 otherwise.
class Folder {
 public:
  Folder(const std::string& path, bool create) : fd_(openPrivateFolder(folderOf(path), create)) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string statusFilePath(const Paths& paths) {
  const std::string folder = paths.privateRuntimeFolder();
  if (folder.empty()) return {};
  return folder + "/status.json";
}

bool writeStatusFile(const std::string& path, const Figures& figures) {
  if (path.empty()) return false;
  // Only the folder above the status file's folder is made here; the status folder itself is left
  // to Folder, opened with create.
  const std::string parent = folderOf(folderOf(path));
  struct stat info {};
  if (::stat(parent.c_str(), &info) != 0 && !createFolders(parent)) return false;
  Folder folder(path, true);
  return folder.fd() >= 0 &&
         writePrivateFileAt(folder.fd(), nameOf(path), statusJson(figures) + '\n');
}

bool touchStatusFile(const std::string& path) {
  if (path.empty()) return false;
  Folder folder(path, false);
  return folder.fd() >= 0 &&
         ::utimensat(folder.fd(), nameOf(path).c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<Figures> readFreshStatusFile(const std::string& path, Instant now, double maxAge) {
  if (path.empty()) return std::nullopt;
  Folder folder(path, false);
  if (folder.fd() < 0) return std::nullopt;
  // O_NOFOLLOW refuses a link. O_NONBLOCK keeps a FIFO from blocking the open, and fstat then
  // rejects it as not regular.
  const int fd =
      ::openat(folder.fd(), nameOf(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<Figures> figures;
  struct stat info {};
  // Only a file this user wrote, and nobody else may have changed, is believed.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 022) == 0 && info.st_size <= kStatusFileLimit) {
    const double modified = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
    const double age = now - modified;
    // Example with the default 60 s: a file modified 59 s ago is used, one modified 60 s ago is
    // not, and one 2 s in the future is still accepted.
    if (age < maxAge && age > -kFutureSlack) {
      std::string text(static_cast<size_t>(info.st_size), '\0');
      size_t got = 0;
      while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // Keeps only the bytes read if the file shrank after fstat.
      text.resize(got);
      figures = decodeStatusJson(text);
    }
  }
  ::close(fd);
  return figures;
}

}  // namespace zarnivel
