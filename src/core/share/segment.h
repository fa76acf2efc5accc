#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/instant.h"
#include "core/records/usage_record.h"

// The exchange format between computers that share usage through one folder:
// append-only segment files of JSON lines. A computer writes only into its own
// folder, <share>/zarnivel-v1/<computer id>/, and only new files named
// "<UTC time>-<sequence>.jsonl" (20251215T120000Z-000042.jsonl), each written
// whole under a temporary name and renamed, never changed afterwards; a
// computer removes its own files only a grace period after a newer file of its
// own holds all their records (see ShareSync::publish). The first
// line describes the computer; every other line is one usage record with every
// field the ledger keeps (never a prompt). Every line carries "v": the format's
// version, 1 here. Safe on any thread; nothing throws.
namespace zarnivel::share {

inline constexpr int64_t kFormatVersion = 1;
// The folder inside the share folder that holds every computer's folder.
inline constexpr std::string_view kRootFolder = "zarnivel-v1";
// The longest line read; a longer one is skipped without being held.
inline constexpr size_t kLineLimit = 64 * 1024;

// The first line of a segment.
struct SegmentHeader {
  std::string computer;  // the computer's id, a UUID in upper case
  std::string name;      // the computer's display name
  std::string version;   // the program version that wrote it
};

std::string encodeHeader(const SegmentHeader& header);
// One record as a line (no newline), without its prompt. Texts that are not
// valid UTF-8 have their bad bytes replaced.
std::string encodeRecord(const UsageRecord& record);

// What one line of a segment holds.
enum class LineKind {
  Record,  // a record of this version, every field valid
  Later,   // a line of a later format version: skipped, never an error
  Bad,     // not a flat JSON object, a field missing, of the wrong type or out of range
};

// Decodes a header line. Absent when the line is not a valid header;
// `later` is set when it is a header of a later version.
std::optional<SegmentHeader> decodeHeader(std::string_view line, bool* later = nullptr);

// Decodes a record line into `record` (prompt empty). Counts must be whole
// numbers from 0 to 2^63-1, the cost a finite number from 0 to 1e9, the date
// a finite instant in the years 1 to 9999, the key a text of 1 to 1024 bytes
// and the other texts at most 4096 bytes.
LineKind decodeRecord(std::string_view line, UsageRecord& record);

// The file name of a segment written at `written` with `sequence`.
std::string segmentName(Instant written, uint64_t sequence);
// The time in a segment's name; absent for any other name (temporary files,
// copies made by sync tools on conflicts, hidden files, editor backups).
std::optional<Instant> segmentTime(std::string_view name);

}  // namespace zarnivel::share
