#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/scan/line_key.h"

namespace zarnivel {

// What the ledger keeps of one log file's reading, so that a later run goes
// on from the read position instead of reading the file again: the memory a
// continuation needs (occurrences of lines without a message id, each
// session's last prompt in the file, the sessions met, the usage lines read)
// and the ledger records whose keys the file's lines carry. Prompt texts are
// never kept: a prompt is kept as the place of one of its lines in a log
// (path, first byte, length) and a keyed hash of its text, read again from
// the log when needed.
struct KeptReading {
  uint64_t offset = 0;   // the read position
  uint64_t inode = 0;    // the file's inode, modification time (ns) and size
  int64_t mtimeNs = 0;   // when the reading was kept
  uint64_t size = 0;
  int64_t lines = 0;     // usage lines before the read position
  std::vector<std::pair<LineDigest, uint64_t>> occurrences;
  struct Place {
    std::string path;  // the log the prompt line lies in
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t hash = 0;  // promptHash() of its text
    friend bool operator==(const Place&, const Place&) = default;
  };
  std::vector<Place> places;
  static constexpr uint32_t kNoPlace = UINT32_MAX;
  struct Prompt {
    std::string session;
    uint32_t place = kNoPlace;  // into `places`
    friend bool operator==(const Prompt&, const Prompt&) = default;
  };
  std::vector<Prompt> prompts;        // each session's last prompt in the file
  std::vector<std::string> sessions;  // every session with a line in the file, sorted
  struct Key {
    int64_t record = 0;         // the ledger row
    uint32_t place = kNoPlace;  // the prompt of the record, when the file gave it
    friend bool operator==(const Key&, const Key&) = default;
  };
  std::vector<Key> keys;  // sorted by record, each once

  friend bool operator==(const KeptReading&, const KeptReading&) = default;
};

// The reading as bytes and back; absent for bytes that are no reading (of
// another version, damaged). Paths equal to `path` are kept short.
std::string encodeReading(const KeptReading& reading, std::string_view path);
// encodeReading() of `reading` with `offset` and `keys` in place of its own.
std::string encodeReading(const KeptReading& reading, std::string_view path, uint64_t offset,
                          std::span<const KeptReading::Key> keys);
std::optional<KeptReading> decodeReading(std::string_view bytes, std::string_view path);
// Only the read position, the file's inode, modification time and size, and
// the line count of the reading in `bytes`, the rest left empty; absent for
// bytes that begin no reading. Bytes damaged after their head decode here but
// not in decodeReading().
std::optional<KeptReading> decodeReadingHead(std::string_view bytes);

// Adds `more`'s keys to `keys` (both sorted by record); a key in both keeps
// the place it has in `keys` unless it has none there.
void joinKeys(std::vector<KeptReading::Key>& keys, const std::vector<KeptReading::Key>& more);

// A 64-bit keyed hash of a prompt text (SipHash-2-4 with a 128-bit key).
uint64_t promptHash(std::string_view text, const std::pair<uint64_t, uint64_t>& key);

// The prompt text of the line at `place`, when that line is still a prompt
// line whose text has the kept hash.
std::optional<std::string> readPrompt(const KeptReading::Place& place,
                                      const std::pair<uint64_t, uint64_t>& key);

// The same for several places in the log `path`, opened once: the texts in
// the order of `places`, or absent when one does not read as kept.
std::optional<std::vector<std::string>> readPromptsOf(const std::string& path,
                                                      std::span<const KeptReading::Place* const> places,
                                                      const std::pair<uint64_t, uint64_t>& key);

// The key promptHash() uses with the ledger at `ledgerPath`: read from the
// file beside it ("<ledger>.key", mode 0600, ours), made when missing (with
// the ledger's folder when `makeFolder`). Absent when it can be neither read
// nor made.
std::optional<std::pair<uint64_t, uint64_t>> promptHashKey(const std::string& ledgerPath,
                                                           bool makeFolder);

}  // namespace zarnivel
