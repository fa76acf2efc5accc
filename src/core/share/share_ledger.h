#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/history/sqlite.h"
#include "core/platform/instant.h"
#include "core/records/usage_record.h"

namespace zarnivel::share {

// A computer whose records came through the share folder.
struct ComputerSeen {
  std::string id;
  std::string name;
  size_t requests = 0;  // its records in the ledger that no log of this computer holds
  Instant updated = 0;  // when it wrote its newest segment read here
  friend bool operator==(const ComputerSeen&, const ComputerSeen&) = default;
};

// A record the import changed, and whether it is another computer's (held
// under that computer) or one of this computer's own whose counts it raised.
struct ImportedRecord {
  UsageRecord record;
  bool fromOtherComputer = true;
};

// Records that imports changed, after a stamp, up to `last`.
struct Arrivals {
  std::vector<ImportedRecord> records;
  int64_t last = 0;
};

// Own records waiting for the next segment, up to the stamp `upTo`.
struct Outbox {
  std::vector<UsageRecord> records;
  int64_t upTo = 0;
};

// The sharing state kept inside the usage ledger file, beside and apart from
// the ledger's own tables: this computer's identity (a random 128-bit id made
// once, a display name and the last segment sequence number), every other
// computer seen, how far each of their segments has been read, and the
// outbox of this computer's own records changed since they were last shared,
// and the arrivals: records that imports changed, for every process to pick up.
// Another computer's records live in the ledger's records table, each under a
// files row of its own ("zarnivel-share:<id>"), so that they count like any
// record of a deleted log; a record this computer also finds in its own logs
// moves to the log's file and becomes its own. Triggers on the records table
// put every own record that is added or whose counts change into the outbox.
//
// Works on its own connection to a ledger file that the ledger has made: a
// missing file, or a database that is not a ledger, is never touched. The
// sharing tables are made only by open(true). Not thread-safe; nothing throws.
class ShareLedger {
 public:
  explicit ShareLedger(std::string ledgerPath, int busyTimeoutMs = 5000);

  // Opens the ledger; with `create` makes the sharing tables when missing.
  // False when the ledger cannot be used now, or (without `create`) when it
  // has no sharing tables.
  bool open(bool create);
  void close();

  // This computer's id and name, made once (the name from `name`); absent on failure.
  std::optional<std::pair<std::string, std::string>> identity(std::string_view name);
  // The next free segment sequence number, counted up; absent on failure.
  std::optional<uint64_t> nextSequence();
  // Read positions by computer and segment name; absent on failure.
  std::optional<std::map<std::pair<std::string, std::string>, int64_t>> readPositions();

  // Stores, in one transaction, the records of the computer `computer` read
  // from its segments (by key: a new key is added under that computer, a held
  // one takes the larger counts and stays where it is) with the segments'
  // new read positions, its name when given and when it last wrote. Each
  // record changed (added or raised) becomes an arrival. False on failure,
  // with nothing stored.
  bool import(const std::string& computer, const std::optional<std::string>& name, Instant updated,
              std::span<const std::pair<std::string, int64_t>> positions,
              std::span<const UsageRecord> records);

  // The records any process's imports changed since the arrival `after`
  // (0: all of them), as now held; absent on failure.
  std::optional<Arrivals> arrivals(int64_t after);
  // Every other computer seen, by name; absent on failure.
  std::optional<std::vector<ComputerSeen>> computers();

  // Puts every own record into the outbox (to share them all again).
  bool queueAllOwn();
  // The own records in the outbox, oldest change first; absent on failure.
  std::optional<Outbox> outbox();
  // Removes what outbox() returned up to `upTo` once it is written.
  bool clearOutbox(int64_t upTo);

 private:
  std::optional<int64_t> textId(std::string_view text);
  std::optional<std::vector<UsageRecord>> readRecords(sql::Statement& rows);
  bool hasTables();

  std::string path_;
  int busyTimeoutMs_;
  sql::Database db_;
  std::unordered_map<std::string, int64_t> textIds_;  // within one import
};

}  // namespace zarnivel::share
