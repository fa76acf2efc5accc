#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/clock.h"
#include "core/records/usage_record.h"

namespace zarnivel {

// Finds the session logs (every "*.jsonl" at any depth below the root) and, on
// every scan, reads only the bytes appended since the previous scan, turning
// each new billed message into one UsageRecord. All memory (read positions,
// de-duplication keys, last prompt per session, duplicate count) lives in this
// object only. Records share their model, project, session and prompt texts:
// equal texts of any two records from one scanner, in one scan or in different
// scans, have one identity. Records own their texts and stay valid after the
// scanner is gone. Not thread-safe: one thread at a time.
class Scanner {
 public:
  // `root` is the folder walked; `clock` dates lines whose timestamp cannot be
  // read and must outlive the scanner.
  explicit Scanner(std::string root, const Clock& clock = SystemClock::instance());
  // The same with a fixed number of threads for reading and parsing files (at
  // least 1). The default uses up to two. The records do not depend on it.
  Scanner(std::string root, const Clock& clock, int workers);
  // The same reading the new part of a file in pieces of at most `readPiece`
  // bytes (at least 1; the default is a few MiB). A line longer than a piece
  // is still read whole. The records do not depend on it.
  Scanner(std::string root, const Clock& clock, int workers, size_t readPiece);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The records found in everything appended since the previous call, files in
  // path order and lines in file order. Never fails; unreadable parts yield nothing.
  // When several lines of one message are read within one call, its record
  // carries the largest of each token count and of the web searches among them,
  // priced again; a record once returned never changes.
  std::vector<UsageRecord> scan();

  // Usage lines skipped because their key had been produced before.
  int64_t duplicateLines() const;

  const std::string& root() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zarnivel
