#pragma once

#include <string_view>

#include "core/history/ledger.h"

// Ledgers written before lines without a message id were keyed by their bytes
// (line_key.h) hold a random key for each such line: an upper-case version 4
// UUID, "|", then the line's request id. Once the line's log is read again,
// the ledger holds the line a second time under its stable key, and after the
// log is deleted both rows count. This one-time change finds each such row's
// line in its log while the log still exists and gives the row the line's
// stable key (or drops it when a row holds that key already). Rows whose log
// is gone, or whose line is not found, are left as they are.
namespace zarnivel::key_migration {

// The name the change is marked done under in the ledger.
inline constexpr std::string_view kChange = LedgerFile::kStableLineKeys;

// True when `key` has the form of those random keys.
bool isRandomLineKey(std::string_view key);

// Runs the change once per ledger. True when nothing is left to do (done now
// or before, or no ledger); false when it should be tried again (the ledger
// cannot be read or written now).
bool run(Ledger& ledger);

}  // namespace zarnivel::key_migration
