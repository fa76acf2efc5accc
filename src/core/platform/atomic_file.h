#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace zarnivel {

// Replaces the file at `path` with `contents` atomically: a temporary file in
// the same folder is written, flushed and fsync'ed, renamed over `path`, and
// the folder is fsync'ed. Returns false on any failure, in which case the old
// file is left whole, no temporary file remains and errno holds the reason of
// the step that failed.
bool writeFileAtomically(const std::string& path, std::string_view contents);

// Creates `folder` and any missing parents; true when it exists afterwards.
bool createFolders(const std::string& folder);

// The system calls the atomic writer makes, each with the POSIX contract of its
// namesake (-1 and errno on failure). Tests replace one to make a step fail.
struct AtomicWriteOps {
  std::function<ssize_t(int fd, const void* data, size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> rename;

  // The real calls.
  static AtomicWriteOps system();
};

// writeFileAtomically with the given system calls. The temporary file takes
// the target's permissions when the target exists, else 0666 less the umask.
// When `path` is a symbolic link, the file it points to is replaced and the
// link kept. Once the rename has happened the result is true even if syncing
// the folder then fails: the new contents are in place.
bool writeFileAtomically(const std::string& path, std::string_view contents,
                         const AtomicWriteOps& ops);

}  // namespace zarnivel
