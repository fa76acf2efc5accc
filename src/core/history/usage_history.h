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
  // next stage() copies only what is new. Optional.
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
  };
  std::optional<std::unordered_map<std::string, Recorded>> recorded_;
  uint64_t recordedOpening_ = 0;
  std::map<std::string, LedgerBatch> pending_;
  bool recovered_ = false;
  // The last listing (path order, size or -1) while records are to be recovered.
  std::vector<std::pair<std::string, int64_t>> listing_;

  bool readRecorded();
  void keepRecorded(const LedgerFiles& files);
  // True when the ledger holds `path` up to `offset` with this content.
  bool holds(const std::string& path, uint64_t offset, const std::optional<int64_t>& fingerprint);
};

}  // namespace zarnivel
