#include "core/bar/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string statusFilePath(const Paths& paths) {
  if (paths.runtimeFolder.empty()) return {};
  return paths.runtimeFolder + "/status.json";
}

bool writeStatusFile(const std::string& path, const Figures& figures) {
  if (path.empty()) return false;
  const std::string folder = folderOf(path);
  if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return writeFileAtomically(path, statusJson(figures) + '\n');
}

bool touchStatusFile(const std::string& path) {
  return !path.empty() && ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0;
}

std::optional<Figures> readFreshStatusFile(const std::string& path, Instant now, double maxAge) {
  if (path.empty()) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<Figures> figures;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kStatusFileLimit) {
    const double modified = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
    const double age = now - modified;
    if (age < maxAge && age > -kFutureSlack) {
      std::string text(static_cast<size_t>(info.st_size), '\0');
      size_t got = 0;
      while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      text.resize(got);
      figures = decodeStatusJson(text);
    }
  }
  ::close(fd);
  return figures;
}

}  // namespace zarnivel
