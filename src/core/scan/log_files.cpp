#include "core/scan/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zarnivel {

namespace {

constexpr std::string_view kExtension = ".jsonl";

bool hasLogExtension(std::string_view name) {
  return name.size() >= kExtension.size() && name.ends_with(kExtension);
}

}  // namespace

bool LogFiles::list(const std::string& root) {
  text_.clear();
  entries_.clear();
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string path = root;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  walk(fd, path);  // takes ownership of fd
  std::stable_sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
    return std::string_view(text_).substr(a.offset, a.length) <
           std::string_view(text_).substr(b.offset, b.length);
  });
  return true;
}

void LogFiles::walk(int dirFd, std::string& path) {
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  const size_t base = path.size();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
    }
    path.resize(base);
    if (path != "/") path += '/';
    path += name;
    if (hasLogExtension(name)) {
      entries_.push_back({text_.size(), path.size()});
      text_ += path;
    }
    if (type == DT_DIR) {
      const int child =
          ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk(child, path);
    }
  }
  path.resize(base);
  ::closedir(dir);
}

}  // namespace zarnivel
