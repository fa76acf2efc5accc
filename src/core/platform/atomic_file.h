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

// Opens `folder` when it is a private folder of this user: a real folder (not a
// symbolic link), owned by the effective user and writable by neither group
// nor others. With `create`, a missing folder is made first with mode 0700
// (its parent must exist). Returns a descriptor of the folder (O_DIRECTORY,
// close-on-exec) or -1: errno EPERM for a folder that is someone else's or
// open to others, else the reason it could not be opened or made. Once open,
// every name is looked up in this very folder, whatever is renamed around it.
int openPrivateFolder(const std::string& folder, bool create);

// Replaces the file `name` (one path component) inside the folder open as
// `folderFd` with `contents`, mode 0600, never following a symbolic link: the
// temporary file is made beside it with O_EXCL | O_NOFOLLOW and renamed over
// `name` inside the same folder, so a link at `name` is replaced, not followed.
// False on any failure, with nothing left behind and the old file whole.
bool writePrivateFileAt(int folderFd, const std::string& name, std::string_view contents);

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
