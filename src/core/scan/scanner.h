#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "core/platform/clock.h"
#include "core/records/usage_record.h"
#include "core/scan/line_key.h"
#include "core/scan/log_files.h"

namespace zarnivel {

// How a scanner reads; its records never depend on it.
struct ScanOptions {
  // Threads for reading and parsing files; 0 for the default (up to two).
  int workers = 0;
  // The new part of a file is read in pieces of at most this many bytes; 0
  // for the default (a few MiB). A line longer than a piece is still read whole.
  size_t readPiece = 0;
};

// Finds the session logs (every "*.jsonl" at any depth below the roots) and, on
// every scan, reads only the bytes appended since the previous scan, turning
// each new billed message into one UsageRecord. All memory (read positions,
// de-duplication keys, last prompt per session, duplicate count) lives in this
// object only. Records share their model, project, session and prompt texts:
// equal texts of any two records from one scanner, in one scan or in different
// scans, have one identity. Records own their texts and stay valid after the
// scanner is gone. Not thread-safe: one thread at a time.
class Scanner {
 public:
  // `roots` are the folders walked as one: their files are taken together in
  // path order, each file once, and a key found under two roots gives one
  // record; roots that do not exist are passed over. `clock` dates lines
  // whose timestamp cannot be read and must outlive the scanner.
  explicit Scanner(std::vector<std::string> roots, const Clock& clock = SystemClock::instance(),
                   ScanOptions options = {});
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The records found in everything appended since the previous call, files in
  // path order and lines in file order. Never fails; unreadable parts yield nothing.
  // A file shorter than its read position, or one that was not listed at the
  // previous call, is read from its start with its lines' occurrences counted
  // afresh, so its keys are those a new scanner finds in the same bytes.
  // When several lines of one message are read within one call, its record
  // carries the largest of each token count and of the web searches among them,
  // priced again; a record once returned never changes.
  std::vector<UsageRecord> scan();

  // Usage lines skipped because their key had been produced before.
  int64_t duplicateLines() const;

  // Where a prompt's line lies: its file, first byte and length without the
  // line feed.
  struct PromptPlace {
    std::string path;
    uint64_t offset = 0;
    uint64_t length = 0;
    friend bool operator==(const PromptPlace&, const PromptPlace&) = default;
  };

  // A file whose read position moved in the last scan.
  struct ReadFile {
    std::string path;
    uint64_t offset = 0;     // its read position after the scan
    size_t firstRecord = 0;  // its records are [firstRecord, firstRecord + records)
    size_t records = 0;      // of the last scan's result
    bool fromStart = false;  // read from its start: nothing read of it before counts
    // logFingerprint(path, offset) just after reading, when it could be read.
    std::optional<int64_t> fingerprint;
    // Its usage lines in this scan that gave no record of their own (their
    // key had been produced before), in reading order: key, counts and cost.
    struct Repeat {
      SharedText key;  // the text of the record's key, shared with it
      Tokens tokens;
      double cost = 0;
    };
    std::vector<Repeat> repeats;
  };

  // What reading a file further needs, in this scanner or another one: the
  // read position and the memory of the lines before it.
  struct FileMemory {
    uint64_t offset = 0;
    // How often each line without a message id occurred before the position.
    std::vector<std::pair<LineDigest, uint64_t>> occurrences;
    // Per session with a prompt line in the file: its last prompt there.
    struct Prompt {
      std::string session;
      std::string text;
      PromptPlace place;
    };
    std::vector<Prompt> prompts;
    std::vector<std::string> sessions;  // every session with a line in the file, sorted
    int64_t lines = 0;                  // usage lines before the position
  };
  // The memory of a file this scanner has read, if any.
  std::optional<FileMemory> memoryOf(std::string_view path) const;
  // Goes on reading `path` from `memory` (taken from memoryOf(), perhaps of
  // another scanner), as if this scanner had read the file so far itself;
  // `keys` are the keys of the records its lines gave, which are then taken
  // as produced. Files are resumed in path order, before the first scan.
  // Prompts of the file become its sessions' last prompts.
  void resume(std::string_view path, const FileMemory& memory);
  // The next scan takes `listing` (of this scanner's roots, made moments
  // before by the caller) instead of listing the roots itself.
  void useListing(LogFiles listing);
  // The keys are taken in when a scan first has lines to read: a scan that
  // reads nothing needs none of them.
  void produced(std::span<const SharedText> keys);
  // Adds to duplicateLines() those of lines read elsewhere.
  void addDuplicateLines(int64_t lines);
  // Where the prompt of the last scan's record `index` lies; absent when it
  // has no prompt.
  std::optional<PromptPlace> promptPlace(size_t index) const;
  // The files the last scan read, in path order. A record belongs to the file
  // it was first found in.
  const std::vector<ReadFile>& lastRead() const;
  // Lets go of lastRead() and of the prompt places (empty and absent until
  // the next scan) once their reader is done with them: a first scan's
  // repeated lines alone can hold tens of MiB.
  void releaseLastRead();
  // The files read before that the last scan found gone (no longer listed).
  const std::vector<std::string>& lastForgotten() const;
  // The files the last scan listed, with their sizes at that moment.
  const LogFiles& listed() const;

  // The first root.
  const std::string& root() const;
  const std::vector<std::string>& roots() const;

  // The heap bytes this scanner holds, by what they serve, counted from its
  // tables' sizes with malloc's rounding (an estimate, for benchmarks).
  struct Memory {
    size_t readPositions = 0;  // the read position per file
    size_t keys = 0;           // the keys of the records produced (seen-set)
    size_t lastPrompts = 0;    // the last prompt per session (the map, not the texts)
    size_t texts = 0;          // the shared texts: model, project, session, prompt
  };
  Memory memory() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zarnivel
