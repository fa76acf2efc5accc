#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/platform/instant.h"
#include "core/records/usage_record.h"
#include "core/share/segment.h"

namespace zarnivel::share {

// What writing a segment did.
struct SegmentWrite {
  bool written = false;
  int error = 0;          // errno of the step that failed
  std::string name;       // the segment's file name when written
  uint64_t sequence = 0;  // the sequence number in that name
};

// Writes `header` and `records` as one new segment in `folder` (a computer's
// folder, which must exist), named for `written` and the first sequence
// number from `sequence` on whose name is free: the lines go to
// "<name>.tmp" in the same folder, which is flushed and fsync'ed, then renamed
// to the name without ever replacing a file, and the folder is fsync'ed.
// On failure nothing is left behind (the temporary file is removed). Never
// throws; any thread.
SegmentWrite writeSegment(const std::string& folder, const SegmentHeader& header,
                          std::span<const UsageRecord> records, Instant written, uint64_t sequence);

}  // namespace zarnivel::share
