#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Writes synthetic session-log folders laid out like ~/.claude/projects, for
// benchmarks and load tests. The same options always give the same bytes.

namespace zarnivel::loggen {

// 2026-12-15T00:00:00Z: the default "now" that the newest timestamps approach.
inline constexpr int64_t kDefaultNow = 1'797'292'800;

enum class Profile {
  // Lines as a real user produces them: about four fifths of the bytes are tool
  // results of several KB, assistant lines of 1 to 4 KB, prompts, slash
  // commands, meta lines, summaries, snapshots, sidechains and subagent files.
  Realistic,
  // Small lines and no tool results: the most billed messages per byte, for
  // building large record sets quickly.
  Lean,
};

struct Options {
  uint64_t totalBytes = 0;  // about this many bytes in all (the last line of a file may overshoot)
  uint64_t files = 0;       // number of .jsonl files; 0 means about one per 200 KB
  uint64_t seed = 1;
  int64_t now = kDefaultNow;  // unix seconds; every timestamp is earlier
  int days = 30;              // timestamps fall within this many days before `now`
  uint64_t maxRecords = 0;    // stop after this many billed messages; 0 means no cap
  Profile profile = Profile::Realistic;
  // Realistic profile: the share of all bytes, in percent (1 to 95), that tool
  // results make up; 0 keeps the usual mix of about four fifths. Lower shares
  // make tool results smaller and billed messages denser: about 35 gives the
  // 135,000 billed messages per GB of real logs.
  int toolShare = 0;
};

// What was written. `billedMessages` is the number of distinct message keys of
// "claude" models (the records a scanner should produce) and `duplicateLines`
// the number of further lines that repeat one of those keys.
struct Stats {
  uint64_t files = 0;
  uint64_t subagentFiles = 0;
  uint64_t projects = 0;
  uint64_t bytes = 0;
  uint64_t lines = 0;
  uint64_t usageLines = 0;
  uint64_t billedMessages = 0;
  uint64_t duplicateLines = 0;
  uint64_t otherModelLines = 0;  // usage lines of models outside the "claude" family
  uint64_t toolResultBytes = 0;
  uint64_t largestFile = 0;
};

// Writes the folder below `root` (created if missing; existing files with the
// same names are replaced). Returns the statistics, or absent with `error` set
// when a folder or file cannot be written.
std::optional<Stats> generate(const std::string& root, const Options& options, std::string& error);

// "1G", "50M", "300K", "1.5G" or a plain byte count; absent when malformed.
std::optional<uint64_t> parseSize(std::string_view text);

// The statistics as "name value" lines.
std::string formatStats(const Stats& stats);

}  // namespace zarnivel::loggen
