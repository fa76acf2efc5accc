#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/usage_record.h"
#include "core/share/segment.h"

namespace zarnivel::share {

// The largest segment read; a larger file is never read.
inline constexpr int64_t kSegmentLimit = 256LL * 1024 * 1024;
// The read position of a segment that is never to be read again.
inline constexpr int64_t kNeverAgain = -1;

// What one read of a segment found.
struct SegmentRead {
  std::vector<UsageRecord> records;     // valid record lines of this version, in file order
  std::optional<SegmentHeader> header;  // when the read began at the start
  // Where the next read begins: just after the last complete line (one ending
  // in a newline) that was read. A last line without its newline is a line
  // still being synced: it is read again next time. kNeverAgain when the file
  // is not a readable segment of `computer` (its header is not valid, names
  // another computer or a later version; it is not a regular file or larger
  // than kSegmentLimit).
  int64_t offset = 0;
  size_t skippedLines = 0;  // lines that were not valid records, or too long
  size_t laterLines = 0;    // records of a later format version
};

// Reads the segment at `path` of the computer with id `computer` from the
// position `from` (0, or an offset an earlier read returned). Opens only a
// regular file, never through a symbolic link, and never waits on it. A file
// that cannot be opened now (missing, unreadable) returns `from` unchanged and
// no records. Never throws; any thread.
SegmentRead readSegment(const std::string& path, std::string_view computer, int64_t from);

}  // namespace zarnivel::share
