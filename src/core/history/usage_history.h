#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/history/ledger.h"
#include "core/records/usage_record.h"
#include "core/scan/scanner.h"

namespace zarnivel {

// A store's use of the usage ledger: after each scan it notes what the ledger
// lacks, once per store it recovers the records whose logs are gone, and it
// writes what it noted in one transaction. Records the ledger already holds
// (files whose recorded read position is where the scan ended) are neither
// copied nor written again, so an unchanged folder writes nothing. What fails
// to be written stays noted and goes with the next write.
//
// Calls may come from any thread, one scan's worth at a time; they are
// serialised inside. stage() never touches the ledger file, so it never
// waits; load(), recover() and write() may wait for it up to the busy timeout.
class UsageHistory {
 public:
  explicit UsageHistory(std::string ledgerPath, int busyTimeoutMs = Ledger::kBusyTimeoutMs);

  // Opens the ledger and reads where each log file's records end, so that the
  // next stage() copies only what is new. Optional. Here and in resume(), the
  // first time it can, the history gives the random keys of a ledger written
  // by an earlier version their lines' stable keys (key_migration.h).
  void load();

  // Notes what `scanned` (the result of the scanner's last scan, in the order
  // it returned them) adds to the ledger. Until records have been recovered,
  // also keeps the scanner's listing for recover().
  void stage(std::span<const UsageRecord> scanned, const Scanner& scanner);

  // The ledger's records of files the last staged listing lacks or that were
  // rewritten since their records were written (shorter, or another
  // fingerprint at the recorded size), and of retired files,
  // each with an empty prompt, in no particular order. Some of their keys may
  // have been scanned again: the caller decides (joinKept). Returns them once
  // per history; after that, and when the ledger cannot be read (to be tried
  // again next time), nothing.
  std::vector<UsageRecord> recover();

  // Writes what was staged in one transaction. True when nothing is left to
  // write; false when the write failed and everything staged is kept for the
  // next one.
  bool write();

  // Makes the ledger file when there is none, for records that come from
  // elsewhere than the scan (other computers). True when it can be used.
  bool makeLedger();

  // Closes the ledger file; a later call opens it again.
  void close();

  // The names unusable ledger files were set aside under since the last call.
  std::vector<std::string> takeSetAside();

  // Records staged and not yet written.
  size_t staged() const;

  // What earlier runs found, for a scanner that goes on from there instead of
  // reading every log again.
  struct Resumed {
    // The ledger's records whose keys the lines of resumed files carry:
    // found by this run's scan as much as the scanner's own records. Their
    // prompts are read from the logs by readPrompts().
    std::vector<UsageRecord> held;
    // Per held record: where its prompt lies (an index into `places`), or
    // KeptReading::kNoPlace.
    std::vector<uint32_t> promptOf;
    std::vector<KeptReading::Place> places;
    // The other ledger records (of deleted or rewritten logs), each with an
    // empty prompt, as recover() gives them.
    std::vector<UsageRecord> kept;
    // Per held key: the resumed file its lines lie in (an index into
    // `files`), or kShared when they lie in several; and its place in `held`.
    static constexpr uint32_t kShared = UINT32_MAX;
    std::vector<uint32_t> fileOf;  // per held record
    // Per held record: the first resumed file (in path order) whose lines
    // carry its key, an index into `files`.
    std::vector<uint32_t> originOf;
    // The sessions of the resumed files' lines, the same way.
    std::unordered_map<std::string, uint32_t> sessions;
    std::vector<std::string> files;  // resumed, in path order
    // Per file: resumed without the memory that reading on needs, as it had
    // not grown; if it is read after all, the run is in doubt.
    std::vector<bool> thin;
    std::pair<uint64_t, uint64_t> hashKey;  // of the prompt hashes
  };
  // Before `scanner`'s first scan: for each listed log whose inode, size,
  // modification time and fingerprint show it is the file of its kept
  // reading (or that file grown), the scanner goes on from there. Absent
  // when nothing can be resumed or anything is in doubt (no ledger, one
  // that cannot be written or is of another schema, a kept prompt that reads
  // otherwise, a deleted or rewritten log that shares keys or sessions with
  // a resumed one): the scanner then reads everything, as without a ledger.
  // How: Soon spends some more CPU time on other threads to be done sooner
  // (a program showing its first figures), Thrifty spends the least.
  enum class How { Thrifty, Soon };
  std::optional<Resumed> resume(Scanner& scanner, How how = How::Thrifty);
  // After that scan: true when what it read could not have changed what the
  // resumed files gave (no line of it carries a key or session of another
  // resumed file); the held records then take the larger counts of the
  // lines that repeat their keys. False: the run must read everything anew.
  bool confirm(Resumed& resumed, const Scanner& scanner);
  // When every listed log under `roots` is the file of its kept reading and
  // has not been written since (nothing for a scan to read) and no reading
  // is in doubt as resume() tells it: Ledger::recordsSince(since, before),
  // each record with an empty prompt. These are what a scan with resume()
  // would give of that period, without reading the ledger's older records or
  // any log. Absent otherwise.
  std::optional<std::vector<UsageRecord>> recentIfUntouched(const std::vector<std::string>& roots,
                                                            Instant since, Instant before);
  // Reads the prompts of the held records dated `since` or later from the
  // logs (each log opened once, each text read once however many places hash
  // to it); false when one no longer reads as kept.
  static bool readPrompts(Resumed& resumed, Instant since, How how = How::Thrifty);
  // The readings kept so far are written anew from the next scans (which
  // read every log from its start), as if none were kept.
  void rewriteReadings();

  // Why what is staged could not be written ("permission denied", "no space
  // left", ...), or empty when nothing written is waiting.
  std::string problem() const;

 private:
  mutable std::mutex mutex_;
  Ledger ledger_;
  // Each log file's recorded read position and fingerprint, as last read from
  // or written to the ledger, and the ledger opening it belongs to.
  struct Recorded {
    uint64_t size = 0;
    std::optional<int64_t> fingerprint;
    bool reading = false;  // a reading is kept with it
  };
  std::optional<std::unordered_map<std::string, Recorded>> recorded_;
  uint64_t recordedOpening_ = 0;
  std::map<std::string, LedgerBatch> pending_;
  bool recovered_ = false;
  bool keysMigrated_ = false;  // key_migration::run() left nothing to do
  // The last listing (path order, size or -1) while records are to be recovered.
  std::vector<std::pair<std::string, int64_t>> listing_;

  // The kept reading that still holds for listed file `i`: its file is the
  // one read (inode), as long or longer, and begins with what was read.
  struct Fitting {
    const KeptReading* reading = nullptr;
    int64_t file = 0;   // its ledger file id
    bool grew = false;  // longer than what was read
  };
  static std::optional<Fitting> fittingReading(
      const LogFiles& listed, size_t i, const LedgerFiles& files,
      const std::unordered_map<int64_t, KeptReading>& readings);
  bool readRecorded();
  // key_migration::run() until it leaves nothing to do.
  void migrateKeys();
  void keepRecorded(const LedgerFiles& files);
  // True when the ledger holds `path` up to `offset` with this content.
  bool confirmed(Resumed& resumed, const Scanner& scanner);
  bool holds(const std::string& path, uint64_t offset, const std::optional<int64_t>& fingerprint);
  // The reading of `file` to keep with `batch` (records of the last scan
  // from `first`), joined to the one staged before, if any.
  void stageReading(LedgerBatch& batch, const Scanner::ReadFile& file, const Scanner& scanner,
                    size_t first, std::span<const UsageRecord> records);
  std::optional<std::pair<uint64_t, uint64_t>> hashKey_;
  bool hashKeyRead_ = false;
  bool rewriteReadings_ = false;
  const std::pair<uint64_t, uint64_t>* hashKey(bool makeFolder);
};

}  // namespace zarnivel
