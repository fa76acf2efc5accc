#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarnivel {

// What tells a log file that only grew from one rewritten in place: a hash of
// its first and its last bytes (up to 4 KiB each) before `size`, and of `size`.
// A file that was appended to after `size` gives the same fingerprint at
// `size` as before; a file rewritten, whatever its new length, almost always
// another. Absent when the file cannot be read or is shorter than `size`.
// Reads at most 8 KiB; safe on any thread.
std::optional<int64_t> logFingerprint(const std::string& path, uint64_t size);

}  // namespace zarnivel
