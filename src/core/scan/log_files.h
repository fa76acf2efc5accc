#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarnivel {

// The session logs below one or more root folders: every entry whose name ends
// in ".jsonl" (case-sensitive), at any depth, hidden entries included, sorted by
// full path in byte order, each path once. A root that is the same folder as an
// earlier one (through a symbolic link, say) is walked once. Folders that cannot be read are passed
// over; symbolic links to folders are not followed. Paths are kept in one buffer, so listing many
// files costs few allocations; each file's size is taken as it is listed. Not thread-safe;
// read-only use is.
class LogFiles {
 public:
  // Lists the files below `root`, replacing the previous list. False, with an
  // empty list, when `root` itself cannot be read.
  bool list(const std::string& root);
  // Lists the files below every root together, replacing the previous list.
  // Roots that cannot be read are passed over; false, with an empty list, when
  // none can.
  bool list(const std::vector<std::string>& roots);

  size_t size() const { return entries_.size(); }
  // The full path of the i-th file in sorted order.
  std::string_view path(size_t i) const {
    return std::string_view(text_).substr(entries_[i].offset, entries_[i].length);
  }
  // Its size in bytes when it was listed, or -1 when that was not known.
  int64_t size(size_t i) const { return entries_[i].bytes; }

 private:
  struct Entry {
    size_t offset;
    size_t length;
    int64_t bytes;
  };
  void walk(int dirFd, std::string& path, size_t depth);

  std::string text_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<char[]>> buffers_;
};

}  // namespace zarnivel
