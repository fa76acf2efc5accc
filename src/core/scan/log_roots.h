#pragma once

#include <string>
#include <vector>

namespace zarnivel {

// A folder searched for session logs, and whether it was there.
struct LogRoot {
  std::string path;
  bool found = false;  // a folder (or a link to one) at the moment it was looked at
  friend bool operator==(const LogRoot&, const LogRoot&) = default;
};

// Looks at each of `roots` once, in order, and tells which are folders now.
// Never fails: a path that cannot be looked at counts as not found.
// Thread-safe.
std::vector<LogRoot> lookForLogRoots(const std::vector<std::string>& roots);

}  // namespace zarnivel
