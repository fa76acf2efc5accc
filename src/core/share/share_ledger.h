#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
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

// How far one segment was read, and the file as it was then ("size:mtime:inode";
// empty when it is to be looked at again).
struct SegmentSeen {
  int64_t offset = 0;
  std::string stamp;
};

// One segment's new state, for import().
struct SegmentState {
  std::string segment;
  int64_t offset = 0;
  std::string stamp;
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
// moves to the log's file and becomes its own, every field as its log says. Triggers on the records table
// put every own record that is added or whose counts change into the outbox.
// The records table itself is records_table's.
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
  // True while open with every sharing table, for reading and writing.
  bool writable() const { return writable_; }

  // This computer's id and name, made once (the name from `name`); absent on failure.
  std::optional<std::pair<std::string, std::string>> identity(std::string_view name);
  // The next free segment sequence number, counted up; absent on failure.
  std::optional<uint64_t> nextSequence();
  // Gives this computer a new random id (another computer writes under the
  // old one), its sequence numbers counted from 0 again; the new id, absent on failure.
  std::optional<std::string> renewIdentity();

  // How far each segment of `computer` was read, by name; absent on failure.
  std::optional<std::map<std::string, SegmentSeen>> segmentsOf(const std::string& computer);
  // Each computer folder's state ("mtime:ctime:inode", empty when it is to
  // be listed again) when it was last listed, by computer; absent on failure.
  std::optional<std::map<std::string, std::string>> folderStamps();
  bool setFolderStamp(const std::string& computer, const std::string& stamp);

  // This computer's own segment names that it wrote (or found in its folder
  // when it first kept such a list: `seeded` false until then); absent on failure.
  struct Written {
    std::set<std::string> names;
    bool seeded = false;
  };
  std::optional<Written> written();
  // Notes names as this computer's own, and the list as seeded.
  bool markWritten(std::span<const std::string> names);

  // Own segments that were merged into another and are removed once `after`
  // has passed, by name; absent on failure.
  std::optional<std::map<std::string, Instant>> retiring();
  bool retire(std::span<const std::string> names, Instant after);
  bool forgetRetired(const std::string& name);
  // Drops these names from those written (files long gone from the folder).
  bool forgetWritten(std::span<const std::string> names);

  // Stores, in one transaction, the records of the computer `computer` read
  // from its segments with the segments' new states (those `gone` from its
  // folder are forgotten), its folder's stamp, its name when
  // given and when it last wrote. A record outside the bounds of
  // records_table is left out; one dated more than a day after `now` is
  // dated `now`. A new key is added under that computer; a key held already
  // is changed only when held under that same computer (it takes the larger
  // counts): a record of this computer or of another is never changed by
  // it. Each record changed (added or raised) becomes an arrival. False on
  // failure, with nothing stored.
  bool import(const std::string& computer, const std::optional<std::string>& name, Instant updated,
              Instant now, std::span<const SegmentState> segments,
              std::span<const std::string> gone, const std::string& folderStamp,
              std::span<const UsageRecord> records);

  // The records any process's imports changed since the arrival `after`
  // (0: all of them), as now held; absent on failure.
  // Records outside the bounds of records_table are left out; dates more
  // than a day after `now` read as `now`.
  std::optional<Arrivals> arrivals(int64_t after, Instant now);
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
  // Every sharing table (`all`), or those of the first version.
  bool hasTables(bool all);
  // Makes the records' index by file when it is missing.
  void keepFileIndex();

  std::string path_;
  int busyTimeoutMs_;
  sql::Database db_;
  bool writable_ = false;
  std::unordered_map<std::string, int64_t> textIds_;  // within one import
};

}  // namespace zarnivel::share
