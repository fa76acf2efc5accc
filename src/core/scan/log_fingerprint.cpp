/*
 * Hashes a log file's first and last bytes before a given size, with the size mixed in, so a file
 * that only grew can be told from one rewritten. Both edges are read by position into one stack
 * buffer and digested together.
 */
#include "core/scan/log_fingerprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/scan/line_key.h"
#include "core/scan/log_files.h"

namespace zarnivel {

namespace {

constexpr uint64_t kEdge = 4096;

bool readAt(int fd, char* data, size_t bytes, uint64_t at) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, data, bytes, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // A short read at end of file ends the loop with false, so a file shorter than `size` gives
    // absent.
    if (got <= 0) return false;
    data += got;
    bytes -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

std::optional<int64_t> logFingerprint(const std::string& path, uint64_t size) {
  const int fd = openLogFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  char bytes[2 * kEdge];
  // Under 4 KiB both reads cover the same bytes: size 100 reads bytes 0 to 99 twice, 200 bytes in
  // all.
  const auto edge = static_cast<size_t>(std::min(size, kEdge));
  const bool read = readAt(fd, bytes, edge, 0) && readAt(fd, bytes + edge, edge, size - edge);
  ::close(fd);
  if (!read) return std::nullopt;
  const LineDigest digest = digestLine(std::string_view(bytes, 2 * edge));
  return static_cast<int64_t>(digest.hash ^ (size * 0x9E3779B97F4A7C15ull));
}

}  // namespace zarnivel
