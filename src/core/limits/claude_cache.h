#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits/limit_reading.h"
#include "core/platform/instant.h"
#include "core/platform/paths.h"

// Claude Code's cached usage percentages: the top-level key
// "cachedUsageUtilization" of its state file (.claude.json), which it rewrites
// after every /usage and from time to time otherwise:
//
//   {"fetchedAtMs": 1787522765060,
//    "utilization": {"five_hour": {"utilization": 2, "resets_at": "2026-08-24T02:59:59Z"},
//                    "seven_day": {"utilization": 75, "resets_at": "2026-08-23T22:59:59Z"}}}
//
// The same file holds account data and project history: only this key is
// read, and nothing else of the file is kept, returned or logged.
namespace zarnivel::claude_cache {

// The largest state file that is read, in bytes; a larger one gives nothing.
inline constexpr size_t kFileLimit = 64 * 1024 * 1024;

// The readings in the text of a state file: one per period whose entry has a
// checked percentage (checkedPercent) and a parsable reset time, taken and
// seen at fetchedAtMs (at `fileTime` when that is missing or not a number).
// Empty when the text is not JSON, the key is missing or null, or nothing in it
// checks out. Whether the reset lies ahead is left to the user of the
// readings. `text` needs no padding. Never throws.
std::vector<LimitReading> parse(std::string_view text, Instant fileTime);

// The state files that may hold the key, in this order: .claude.json in each of
// paths.claudeConfigDirs, <home>/.claude.json, <home>/.claude/.claude.json.
std::vector<std::string> candidateFiles(const Paths& paths);

// Where the cache was read from last, to read it again only when it changed.
struct FileStamp {
  std::string path;
  int64_t modifiedNs = 0;
  int64_t size = -1;
  uint64_t inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of a regular file; absent for anything else or nothing.
std::optional<FileStamp> stampOf(const std::string& path);

// The stamps of the candidate files that exist now (regular files only).
std::vector<FileStamp> stamps(const Paths& paths);

// The readings of every candidate file that has the key, or of none: a stub
// file without the key adds nothing. Files above kFileLimit are skipped.
std::vector<LimitReading> read(const Paths& paths);

}  // namespace zarnivel::claude_cache
