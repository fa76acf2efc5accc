#pragma once

#include <optional>
#include <string>

#include "core/figures/figures.h"
#include "core/platform/atomic_file.h"
#include "core/platform/instant.h"
#include "core/platform/paths.h"

// The status file: the figures of the last refresh as the `json` bar format,
// at $XDG_RUNTIME_DIR/zarnivel/status.json, so that a bar polling every few
// seconds prints them without scanning the logs. Its age is its modification
// time: a writer replaces the file when the figures change and only touches it
// when a refresh found them unchanged.
namespace zarnivel {

// A status file no older than this is used instead of a scan: two refresh
// intervals of the tray's store, so one late refresh is tolerated (checked
// against the interval in status_publisher.h).
inline constexpr double kStatusFileMaxAge = 60.0;

// <runtime folder>/status.json; empty when the paths have no runtime folder
// (there is then no status file).
std::string statusFilePath(const Paths& paths);

// Replaces the file at `path` atomically with statusJson(figures), creating
// its folder (mode 0700) when missing; false when it was not written.
bool writeStatusFile(const std::string& path, const Figures& figures);

// Sets the file's modification time to now; false when that failed.
bool touchStatusFile(const std::string& path);

// The figures of the file at `path` when it is a regular file of at most
// 64 KiB, modified less than `maxAge` seconds before `now` (and not more than
// a few seconds after it, which only a clock set back explains) and holds a
// decodable document; absent otherwise. Never throws, never waits.
std::optional<Figures> readFreshStatusFile(const std::string& path, Instant now,
                                           double maxAge = kStatusFileMaxAge);

}  // namespace zarnivel
