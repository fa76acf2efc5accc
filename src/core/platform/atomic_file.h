#pragma once

#include <string>
#include <string_view>

namespace zarnivel {

// Replaces the file at `path` with `contents` atomically: a temporary file in
// the same folder is written, flushed and fsync'ed, renamed over `path`, and
// the folder is fsync'ed. Returns false on any failure, in which case the old
// file is left whole and no temporary file remains.
bool writeFileAtomically(const std::string& path, std::string_view contents);

// Creates `folder` and any missing parents; true when it exists afterwards.
bool createFolders(const std::string& folder);

}  // namespace zarnivel
