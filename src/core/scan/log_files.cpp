#include "core/scan/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace zarnivel {

namespace {

constexpr std::string_view kExtension = ".jsonl";
// Bytes of the one buffer folders are read with.
constexpr size_t kBufferBytes = 32 * 1024;
// Folder descriptors a listing keeps open at most.
constexpr size_t kOpenFolders = 16;

#if defined(__linux__)
// The record layout getdents64 fills in.
struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};
#endif

bool hasLogExtension(std::string_view name) {
  return name.size() >= kExtension.size() && name.ends_with(kExtension);
}

}  // namespace

bool LogFiles::list(const std::string& root) {
  return list(std::vector<std::string>{root});
}

bool LogFiles::list(const std::vector<std::string>& roots) {
  text_.clear();
  entries_.clear();
  std::vector<std::pair<dev_t, ino_t>> walked;
  bool opened = false;
  for (const std::string& root : roots) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    opened = true;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
      if (std::find(walked.begin(), walked.end(), id) != walked.end()) {
        ::close(fd);
        continue;
      }
      walked.push_back(id);
    }
    std::string path = root;
    while (path.size() > 1 && path.back() == '/')
      path.pop_back();
    walk(fd, path);  // takes ownership of fd
  }
  if (!opened) return false;
  auto text = [this](const Entry& e) { return std::string_view(text_).substr(e.offset, e.length); };
  std::stable_sort(entries_.begin(), entries_.end(),
                   [&](const Entry& a, const Entry& b) { return text(a) < text(b); });
  // A root inside another lists its files twice under the same path.
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [&](const Entry& a, const Entry& b) { return text(a) == text(b); }),
                 entries_.end());
  return true;
}

// Depth first, without recursion: a folder is read whole (its logs listed, the
// names of its subfolders kept in `pending_`) before any subfolder is entered,
// so one read buffer serves every folder. A subfolder is opened relative to its
// parent's descriptor, never following a symbolic link. At most kOpenFolders
// descriptors stay open: the shallowest are closed, and a closed folder is
// opened again by its path when a subfolder of it is still to be listed.
void LogFiles::walk(int rootFd, std::string& path) {
  levels_.clear();
  pending_.clear();
  openFolders_ = 0;
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferBytes);
  enter(rootFd, path);
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.next == level.end) {
      if (level.fd >= 0) {
        ::close(level.fd);
        --openFolders_;
      }
      levels_.pop_back();
      // Its subfolders' names follow its parent's.
      pending_.resize(levels_.empty() ? 0 : levels_.back().end);
      continue;
    }
    const std::string name = pending_.c_str() + level.next;
    level.next += name.size() + 1;
    path.resize(level.pathLength);
    if (level.fd < 0) {
      level.fd = openLogFile(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (level.fd < 0) {
        level.next = level.end;  // gone meanwhile: its other subfolders with it
        continue;
      }
      ++openFolders_;
      closeShallowFolders();
    }
    if (path != "/") path += '/';
    path += name;
    const int child =
        ::openat(level.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) enter(child, path);  // `level` may move
  }
}

// Lists the folder open as `fd` at `path` and pushes it; takes ownership of fd.
void LogFiles::enter(int fd, const std::string& path) {
  const size_t begin = pending_.size();
  auto visit = [&](const char* rawName, unsigned char type) {
    const std::string_view name = rawName;
    if (name == "." || name == "..") return;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, rawName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
    }
    if (hasLogExtension(name)) {
      struct stat st;
      int64_t bytes = -1;
      uint64_t inode = 0;
      int64_t modified = 0;
      if (::fstatat(fd, rawName, &st, 0) == 0) {
        // A folder named like a log has no lines to read.
        bytes = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
        inode = st.st_ino;
        modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      }
      const size_t length = path.size() + (path == "/" ? 0 : 1) + name.size();
      entries_.push_back({text_.size(), length, bytes, inode, modified});
      text_ += path;
      if (path != "/") text_ += '/';
      text_ += name;
    }
    if (type == DT_DIR) {
      pending_ += name;
      pending_ += '\0';
    }
  };
#if defined(__linux__)
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buffer_.get(), kBufferBytes);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const linux_dirent64*>(buffer_.get() + at);
      at += entry->d_reclen;
      visit(entry->d_name, entry->d_type);
    }
  }
  levels_.push_back({fd, path.size(), begin, pending_.size()});
  ++openFolders_;
#else
  const int listed = ::dup(fd);
  if (DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr) {
    while (const dirent* entry = ::readdir(dir))
      visit(entry->d_name, entry->d_type);
    ::closedir(dir);  // closes `listed`
  } else if (listed >= 0) {
    ::close(listed);
  }
  levels_.push_back({fd, path.size(), begin, pending_.size()});
  ++openFolders_;
#endif
  closeShallowFolders();
}

void LogFiles::closeShallowFolders() {
  for (size_t i = 0; openFolders_ > kOpenFolders && i + 1 < levels_.size(); ++i) {
    if (levels_[i].fd < 0) continue;
    ::close(levels_[i].fd);
    levels_[i].fd = -1;
    --openFolders_;
  }
}

int openLogFile(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags);
  // Folder by folder in pieces shorter than the limit, each relative to the last.
  int folder = AT_FDCWD;
  size_t at = 0;
  for (;;) {
    const size_t rest = path.size() - at;
    if (rest < PATH_MAX) {
      const int fd = ::openat(folder, path.c_str() + at, flags);
      const int error = errno;
      if (folder != AT_FDCWD) ::close(folder);
      errno = error;
      return fd;
    }
    // The longest piece that ends at a "/" and fits.
    const size_t cut = path.rfind('/', at + PATH_MAX - 1);
    if (cut == std::string::npos || cut <= at) {
      if (folder != AT_FDCWD) ::close(folder);
      errno = ENAMETOOLONG;
      return -1;
    }
    const std::string piece = path.substr(at, cut - at);
    const int next = ::openat(folder, piece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (folder != AT_FDCWD) ::close(folder);
    if (next < 0) {
      errno = error;
      return -1;
    }
    folder = next;
    at = cut + 1;
  }
}

}  // namespace zarnivel
