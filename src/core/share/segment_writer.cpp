/*
 * Publishes one segment. It builds every line in memory first, then creates a temporary file next
 * to the target with O_EXCL, writes it fully, fsyncs and closes it, and renames it into place
 * without replacing anything; last it fsyncs the folder. A name already taken moves on to the next
 * sequence number, for up to 100 tries. The result reports either the name and sequence used or
 * the errno of the step that failed.
 */
#include "core/share/segment_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zarnivel::share {

namespace {

// Loops until every byte is written, retrying EINTR and continuing after partial writes. A write
// that returns 0 is reported as ENOSPC, so the caller always has an errno.
bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t count = ::write(fd, data.data() + done, data.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (count == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(count);
  }
  return true;
}

// Renames without ever replacing what is at `to`.
bool renameNoReplace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE the rename fails with EEXIST when `to` already exists. EINVAL or ENOSYS
  // means the flag is not supported, and the other paths below are tried.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  // Any other link failure means hard links are not available here. An existing entry at `to` is
  // still reported as EEXIST, and only when there is none does a plain rename run.
  if (errno == EEXIST) return false;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

SegmentWrite writeSegment(const std::string& folder, const SegmentHeader& header,
                          std::span<const UsageRecord> records, Instant written,
                          uint64_t sequence) {
  SegmentWrite result;
  // The contents are built once, before the loop, so every attempt writes the same bytes.
  std::string contents = encodeHeader(header);
  contents += '\n';
  for (const UsageRecord& record : records) {
    contents += encodeRecord(record);
    contents += '\n';
  }

  // A name taken already (by another process of this computer) moves on to
  // the next sequence number.
  for (int attempt = 0; attempt < 100; ++attempt, ++sequence) {
    const std::string name = segmentName(written, sequence);
    const std::string target = folder + "/" + name;
    const std::string temporary = target + ".tmp";
    // O_EXCL fails with EEXIST when another process already holds this temporary name. That name
    // is then treated as taken.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      result.error = errno;
      return result;
    }
    // The data is flushed to disk before the rename, so a file under its final name is whole on
    // disk.
    bool ok = writeAll(fd, contents) && ::fsync(fd) == 0;
    // errno is saved at once, before close can overwrite it.
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (ok && !renameNoReplace(temporary, target)) {
      error = errno;
      ::unlink(temporary.c_str());
      // A target that already exists is not an error: the next sequence is tried after the
      // temporary file is removed.
      if (error == EEXIST) continue;
      result.error = error;
      return result;
    }
    if (!ok) {
      ::unlink(temporary.c_str());
      result.error = error;
      return result;
    }
    // The folder is fsync'ed so the new name itself reaches disk. A failure here is ignored,
    // because the file is already in place.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    result.written = true;
    result.name = name;
    result.sequence = sequence;
    return result;
  }
  // All 100 sequence numbers from `sequence` on were taken.
  result.error = EEXIST;
  return result;
}

}  // namespace zarnivel::share
