#include "core/scan/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zarnivel {

namespace {

constexpr std::string_view kExtension = ".jsonl";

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
    walk(fd, path, 0);  // takes ownership of fd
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

// On Linux the folder is read with getdents64 directly: no DIR object, no
// extra fstat and fcntl per folder, which matters when a rescan walks
// thousands of folders. One buffer per depth, kept across scans: no allocation
// per folder. Elsewhere the portable readdir does the same job.
void LogFiles::walk(int dirFd, std::string& path, size_t depth) {
  const size_t base = path.size();
  auto visit = [&](const char* rawName, unsigned char type) {
    const std::string_view name = rawName;
    if (name == "." || name == "..") return;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dirFd, rawName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
    }
    path.resize(base);
    if (path != "/") path += '/';
    path += name;
    if (hasLogExtension(name)) {
      struct stat st;
      int64_t bytes = -1;
      if (::fstatat(dirFd, rawName, &st, 0) == 0) {
        // A folder named like a log has no lines to read.
        bytes = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
      }
      entries_.push_back({text_.size(), path.size(), bytes});
      text_ += path;
    }
    if (type == DT_DIR) {
      const int child = ::openat(dirFd, rawName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk(child, path, depth + 1);
    }
  };
#if defined(__linux__)
  constexpr size_t kBufferBytes = 32 * 1024;
  if (buffers_.size() <= depth) buffers_.push_back(std::make_unique<char[]>(kBufferBytes));
  char* buffer = buffers_[depth].get();
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dirFd, buffer, kBufferBytes);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const linux_dirent64*>(buffer + at);
      at += entry->d_reclen;
      visit(entry->d_name, entry->d_type);
    }
  }
  ::close(dirFd);
#else
  if (DIR* dir = ::fdopendir(dirFd)) {
    while (const dirent* entry = ::readdir(dir))
      visit(entry->d_name, entry->d_type);
    ::closedir(dir);  // closes dirFd too
  } else {
    ::close(dirFd);
  }
#endif
  path.resize(base);
}

}  // namespace zarnivel
