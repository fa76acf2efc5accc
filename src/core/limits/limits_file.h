#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits/limit_reading.h"
#include "core/platform/instant.h"
#include "core/platform/paths.h"

// The readings the status line feed gave, kept between its runs in
// <stateFolder>/limits.json (mode 0600) for the tray to read:
//
//   {"readings": [{"period": "window", "percent": 42, "resetsAt": 1774020000,
//                  "takenAt": 1774001200.5, "seenAt": 1774001800.0}, …]}
//
// Several Claude Code sessions may feed it at once: every change holds an
// exclusive lock on <stateFolder>/limits.json.lock while it reads, merges and
// writes, and the file is replaced atomically. Never throws.
namespace zarnivel::limits_file {

// <stateFolder>/limits.json, or empty without a state folder.
std::string path(const Paths& paths);

// The readings of the file's text; entries that do not check out are left
// out, a text that is not such a document gives none.
std::vector<LimitReading> decode(std::string_view text);
std::string encode(const std::vector<LimitReading>& readings);

// Merges `fresh` into `stored` at `now`: stored readings whose reset has
// passed are dropped; a fresh reading of a period and reset instant already
// stored (within a second) keeps the higher percentage (and the takenAt of the
// reading that first gave it) and the later seenAt; any other fresh reading is
// added. True when the file is worth writing: something was dropped or added,
// a percentage rose, or seenAt moved on by a minute or more.
bool merge(std::vector<LimitReading>& stored, const std::vector<LimitReading>& fresh, Instant now);

// The stored readings; none when the file is missing or unusable.
std::vector<LimitReading> read(const std::string& path);

// Merges `fresh` into the file under its lock and writes it when merge() says
// so, creating the folder (0700) and file (0600) when missing. False when the
// file could not be written.
bool record(const std::string& path, const std::vector<LimitReading>& fresh, Instant now);

}  // namespace zarnivel::limits_file
