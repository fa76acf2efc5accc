/*
 * Keeps a map from alert key to the instant its period ends, mirrored in a file of "<until> <key>"
 * lines. load replaces the map with the file's parsable lines, drops ended entries and returns the
 * keys that remain. remember and forget change the map, then rewrite the whole file through save,
 * which creates the parent folder first.
 */
#include "core/store/alert_memory.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/platform/atomic_file.h"

namespace zarnivel {
namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool plainKey(std::string_view key) {
  // Spaces and control bytes are refused because a space separates the two fields and a newline
  // ends the line on disk.
  if (key.empty() || key.size() > AlertMemory::kLongestKey) return false;
  for (char c : key)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return true;
}

}  // namespace

AlertMemory::AlertMemory(std::string path) : path_(std::move(path)) {}

std::unordered_set<std::string> AlertMemory::load(Instant now) {
  until_.clear();
  if (!path_.empty()) {
    std::ifstream in(path_);
    std::string line;
    size_t lines = 0;
    // Counts every line read, skipped ones included, so at most kMostKept lines are examined; a
    // later duplicate key overwrites an earlier one.
    while (lines < kMostKept && std::getline(in, line)) {
      ++lines;
      const size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      double until = 0;
      const char* first = line.data();
      const auto [end, ec] = std::from_chars(first, first + space, until);
      // The whole field must parse: "12x" stops at the x, and "nan" parses but is not finite.
      if (ec != std::errc() || end != first + space || !std::isfinite(until)) continue;
      const std::string key = line.substr(space + 1);
      if (!plainKey(key)) continue;
      until_[key] = until;
    }
  }
  dropEnded(now);
  std::unordered_set<std::string> keys;
  for (const auto& [key, until] : until_)
    keys.insert(key);
  return keys;
}

void AlertMemory::remember(const std::string& key, Instant until, Instant now) {
  if (!plainKey(key)) return;
  until_[key] = until;
  dropEnded(now);
  save();
}

void AlertMemory::forget(const std::string& key) {
  if (until_.erase(key) > 0) save();
}

void AlertMemory::dropEnded(Instant now) {
  std::erase_if(until_, [now](const auto& entry) { return entry.second <= now; });
}

bool AlertMemory::save() const {
  if (path_.empty()) return false;
  std::ostringstream out;
  size_t written = 0;
  for (const auto& [key, until] : until_) {
    // Stops after kMostKept entries; the map's iteration order decides which ones are left out.
    if (written++ == kMostKept) break;
    char number[64];
    const auto [end, ec] =
        std::to_chars(number, number + sizeof number, until, std::chars_format::fixed);
    if (ec != std::errc()) continue;
    out << std::string_view(number, end - number) << ' ' << key << '\n';
  }
  const std::string folder = folderOf(path_);
  if (!folder.empty() && !createFolders(folder)) return false;
  return writeFileAtomically(path_, out.str());
}

}  // namespace zarnivel
