#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/platform/instant.h"

namespace zarnivel {

// The alerts already posted, kept on disk so that a restart does not post
// them again: the file `alerts` in the state folder, one alert per line as
// "<until> <key>", where <until> is the end of the alert's window or week in
// seconds since 1970 (UTC, as a decimal number) and <key> its alert key. An alert whose period has
// ended is forgotten at the next load or write.
//
// A missing, unreadable or foreign file is an empty memory; a line that does
// not parse is passed over, as is anything past the first kMostKept lines or
// keys longer than kLongestKey bytes. Every change rewrites the file whole
// and atomically; a failed write leaves the old file (the alert stays
// remembered in memory). Not thread-safe: the store's main thread only.
class AlertMemory {
 public:
  // `path` empty means no file: the memory then lives as long as the object.
  explicit AlertMemory(std::string path);

  static constexpr size_t kMostKept = 1000;
  static constexpr size_t kLongestKey = 200;

  // The keys on disk whose period has not ended at `now`.
  std::unordered_set<std::string> load(Instant now);
  // Remembers `key` until `until` (and forgets every ended one); writes.
  void remember(const std::string& key, Instant until, Instant now);
  // Forgets `key` (a level re-armed); writes when it was there.
  void forget(const std::string& key);

  const std::string& path() const { return path_; }

 private:
  bool save() const;
  void dropEnded(Instant now);

  std::string path_;
  std::unordered_map<std::string, Instant> until_;
};

}  // namespace zarnivel
