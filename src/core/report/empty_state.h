#pragma once

#include <string>
#include <vector>

#include "core/scan/log_roots.h"

namespace zarnivel {

class Store;

// The one line that says why there is nothing to show, naming the folders
// looked in, in their order, with "~" for the home folder `home`:
// - no folder in `roots` found: every folder looked in,
//   "No Claude Code logs found in ~/.claude/projects or ~/.config/claude/projects.";
// - some found: the folders found,
//   "No billed Claude Code messages found in ~/.claude/projects."
// Three or more folders are joined as "A, B or C".
std::string emptyStateLine(const std::vector<LogRoot>& roots, const std::string& home);

// The line for `store` as it stands: empty when the store holds any record
// (scanned or kept in the ledger); otherwise its log roots are looked at now.
// Main thread only (it reads the store's records).
std::string emptyStateLine(const Store& store);

}  // namespace zarnivel
