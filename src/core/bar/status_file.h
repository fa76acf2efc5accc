#pragma once

#include <optional>
#include <string>

#include "core/figures/figures.h"
#include "core/platform/atomic_file.h"
#include "core/platform/instant.h"
#include "core/platform/paths.h"

// The status file: the figures of the last refresh as the `json` bar format,
// at $XDG_RUNTIME_DIR/zarnivel/status.json (or its private fallback), so that a bar polling every
// few seconds prints them without scanning the logs. Its age is its modification time: a writer
// replaces the file when the figures change and only touches it when a refresh found them
// unchanged.
namespace zarnivel {

// A status file no older than this is used instead of a scan: two refresh
// intervals of the tray's store, so one late refresh is tolerated (checked
// against the interval in status_publisher.h).
inline constexpr double kStatusFileMaxAge = 60.0;

// <runtime folder>/status.json, in the folder Paths::privateRuntimeFolder
// picks; empty when there is none (there is then no status file).
std::string statusFilePath(const Paths& paths);

// Replaces the file at `path` atomically with statusJson(figures), mode 0600,
// creating its folder (mode 0700) when missing. Writes only into a folder that
// is this user's alone and never through a symbolic link (writePrivateFileAt);
// false when it was not written.
bool writeStatusFile(const std::string& path, const Figures& figures);

// Sets the file's modification time to now (not a link's target); false when
// that failed or the folder is not this user's alone.
bool touchStatusFile(const std::string& path);

// The figures of the file at `path` when its folder is this user's alone and
// it is a regular file (not a link) of at most 64 KiB, owned by this user and
// writable by no one else, modified less than `maxAge` seconds before `now`
// (and not more than a few seconds after it, which only a clock set back
// explains) and holds a decodable document with every value in range
// (decodeStatusJson); absent otherwise. Never throws, never waits.
std::optional<Figures> readFreshStatusFile(const std::string& path, Instant now,
                                           double maxAge = kStatusFileMaxAge);

}  // namespace zarnivel
