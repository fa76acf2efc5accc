/*
 * Reads one segment from a byte offset. It opens the file without following a link or waiting on
 * it, and requires a regular file no larger than kSegmentLimit. It then scans 64 KiB blocks for
 * lines that end in a newline. When the read starts at 0, the first line must be a header naming
 * `computer`; otherwise the file is marked never to be read again. Every later line becomes a
 * record, a later-version count or a skipped line.
 */
#include "core/share/segment_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zarnivel::share {

SegmentRead readSegment(const std::string& path, std::string_view computer, int64_t from) {
  SegmentRead read;
  read.offset = from;
  // A negative offset such as kNeverAgain reads nothing and comes back as it was.
  if (from < 0) return read;
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP, and O_NONBLOCK keeps the
  // open from waiting on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A link or other non-file where a segment belongs is never one.
    if (errno == ELOOP) read.offset = kNeverAgain;
    return read;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return read;
  }
  if (!S_ISREG(st.st_mode) || st.st_size > kSegmentLimit) {
    ::close(fd);
    read.offset = kNeverAgain;
    return read;
  }
  // If the file holds no bytes past `from`, nothing new has arrived, and the offset is returned
  // unchanged.
  if (st.st_size <= from || ::lseek(fd, from, SEEK_SET) != from) {
    ::close(fd);
    return read;
  }

  bool needHeader = from == 0;
  std::string line;
  bool overlong = false;  // inside a line past kLineLimit: dropped up to its newline
  int64_t position = from;
  char buffer[65536];
  // Returns false only when the header line is not a valid header for `computer`. The caller then
  // drops every record and ends the read.
  auto finishLine = [&]() {
    if (overlong) {
      ++read.skippedLines;
    } else if (needHeader) {
      bool later = false;
      read.header = decodeHeader(line, &later);
      if (!read.header || read.header->computer != computer) return false;
      needHeader = false;
    } else {
      UsageRecord record;
      switch (decodeRecord(line, record)) {
        case LineKind::Record:
          read.records.push_back(std::move(record));
          break;
        case LineKind::Later:
          ++read.laterLines;
          break;
        case LineKind::Bad:
          ++read.skippedLines;
          break;
      }
    }
    line.clear();
    overlong = false;
    return true;
  };
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    size_t start = 0;
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
      if (buffer[i] != '\n') continue;
      if (!overlong) line.append(buffer + start, i - start);
      start = i + 1;
      // For example, a line of 65,536 bytes is still decoded, while one of 65,537 bytes is only
      // counted as skipped.
      if (!overlong && line.size() > kLineLimit) overlong = true;
      if (!finishLine()) {
        ::close(fd);
        read.records.clear();
        read.offset = kNeverAgain;
        return read;
      }
      // The offset moves only past a newline, so a torn last line is read again, whole, on the
      // next read.
      read.offset = position + static_cast<int64_t>(i) + 1;
    }
    // A partial line carries over into the next block. Once it passes kLineLimit its bytes are
    // thrown away until its newline arrives, so it is never held.
    if (!overlong) {
      line.append(buffer + start, static_cast<size_t>(count) - start);
      if (line.size() > kLineLimit) {
        overlong = true;
        line.clear();
      }
    }
    position += count;
    // Stops once more bytes than kSegmentLimit have come in, even if the file grew after the fstat
    // check.
    if (position > kSegmentLimit) break;
  }
  ::close(fd);
  return read;
}

}  // namespace zarnivel::share
