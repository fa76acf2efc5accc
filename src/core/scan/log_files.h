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
// earlier one (through a symbolic link, say) is walked once. Folders that cannot
// be read are passed over; symbolic links to folders are not followed. Paths are
// kept in one buffer, so listing many files costs few allocations; each file's
// size is taken as it is listed. However deep the tree, a listing holds a
// bounded number of descriptors and one read buffer, and paths longer than the
// system's path limit are listed (open them with openLogFile). Not thread-safe;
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
  // Its inode and modification time (nanoseconds) when it was listed (0 when
  // not known).
  uint64_t inode(size_t i) const { return entries_[i].inode; }
  int64_t modified(size_t i) const { return entries_[i].modified; }

 private:
  struct Entry {
    size_t offset;
    size_t length;
    int64_t bytes;
    uint64_t inode;
    int64_t modified;
  };
  // A folder being listed: its descriptor (-1 while closed to save
  // descriptors), the length of its path, and its subfolders still to list
  // (names in `pending_` from `next` to `end`, each ended by a zero byte).
  struct Level {
    int fd;
    size_t pathLength;
    size_t next;
    size_t end;
  };
  void walk(int rootFd, std::string& path);
  void enter(int fd, const std::string& path);
  void closeShallowFolders();

  std::string text_;
  std::vector<Entry> entries_;
  std::vector<Level> levels_;
  std::string pending_;
  std::unique_ptr<char[]> buffer_;
  size_t openFolders_ = 0;
};

// Opens the file or folder at `path` with open(2)'s `flags`; -1 with errno on
// failure. A path longer than the system's limit is opened piece by piece,
// each folder relative to the one before it. Thread-safe.
int openLogFile(const std::string& path, int flags);

}  // namespace zarnivel
