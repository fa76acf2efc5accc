#pragma once

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/platform/clock.h"
#include "core/share/segment.h"
#include "core/share/share_ledger.h"

namespace zarnivel::share {

// What the last sync saw of the share folder, for the Settings window.
struct ShareStatus {
  std::string folder;    // the share folder in use; empty when not sharing
  std::string problem;   // one line when the folder could not be used; empty when it could
  std::string computer;  // this computer's id, once it has one
  std::vector<ComputerSeen> computers;  // the other computers seen, by name
  // One line, from the look that found another computer writing under this
  // computer's id and gave this computer a new one; empty otherwise.
  std::string notice;
  friend bool operator==(const ShareStatus&, const ShareStatus&) = default;
};

// What one import brought into the ledger.
struct ShareImport {
  // Records held under other computers that are new or changed since the
  // last import of this ShareSync (by any process); the first brings every
  // one the ledger holds.
  std::vector<UsageRecord> fromOthers;
  // This computer's own records whose counts another computer raised.
  std::vector<UsageRecord> raised;
};

// Sharing usage between computers through one folder that a sync tool keeps
// alike on each of them (see segment.h for the files). Each computer writes
// the records of its own logs into segments of its own and reads the others'
// segments into its usage ledger, so every figure counts the records of all
// of them, each key once. A look lists only the folders that changed since the
// last one and reads only the segments that are new, replaced or not yet
// whole; a computer that finds segments it never wrote in its own folder takes
// a new id (ShareStatus::notice).
//
// Writes nothing outside `<folder>/zarnivel-v1/<this computer's id>/` and the
// ledger; never makes the share folder itself (a missing one may be a drive
// that is not mounted). A folder that is missing, not absolute, unreadable,
// unwritable or full changes nothing but status().problem. The ledger must
// have been opened by the ledger first (see ShareLedger).
//
// Calls may come from any thread, one at a time; status() from any thread.
class ShareSync {
 public:
  // `name` is this computer's display name when it first gets an id. A file
  // or folder changed less than `settleSeconds` ago may change again within
  // the same tick of the file system's clock: it is looked at again next time.
  ShareSync(std::string ledgerPath, const Clock& clock, std::string name = hostName(),
            double settleSeconds = 3);

  // Reads the segments other computers wrote into `folder` since the last
  // look and imports their records. An empty `folder` only reads what
  // earlier imports left in the ledger (nothing is shared then).
  ShareImport importNew(const std::string& folder);

  // Writes this computer's own records not yet shared into `folder` as one
  // new segment; nothing when there are none or `folder` is empty. Then
  // keeps this computer's folder small: once it holds kMergeAt segments of
  // less than kMergeBelow bytes, their records are written as one new
  // segment, and they are removed kMergeGrace seconds later (so that every
  // sync tool has the new one before the old ones go).
  void publish(const std::string& folder);

  static constexpr size_t kMergeAt = 8;
  static constexpr int64_t kMergeBelow = 4 * 1024 * 1024;
  static constexpr double kMergeGrace = 24 * 3600;
  // In a folder of more segments than this, a segment read whole before is
  // looked at again only when the folder lists another file under its name.
  static constexpr size_t kLookEachAt = 2000;
  // How long the names of removed own segments are remembered as written.
  static constexpr double kRememberWritten = 30 * 86400;

  ShareStatus status() const;
  // How many segment files the last importNew() read.
  size_t segmentsRead() const;

  // The host name, or "this computer" when there is none.
  static std::string hostName();

 private:
  void setProblem(const std::string& folder, std::string problem);
  // Looks for segments in this computer's folder that it never wrote, and
  // takes a new id (in `computer`) when another computer writes there. False
  // when the ledger failed.
  bool checkOwnFolder(const std::string& root, std::string& computer,
                      const std::map<std::string, std::string>& stamps);
  // Reads what changed in one other computer's folder into the ledger.
  void importComputer(const std::string& root, const std::string& computer,
                      const std::map<std::string, std::string>& stamps, std::string& problem);
  // Writes one segment of `records` into `own`, its name noted as written
  // first; false (with the problem set) on failure.
  bool writeOwn(const std::string& folder, const std::string& own, const SegmentHeader& header,
                std::span<const UsageRecord> records);
  // Merges small own segments and removes merged ones after the grace.
  void tidyOwn(const std::string& folder, const std::string& own, const SegmentHeader& header);
  // The folder's problem, or empty when it can be read.
  static std::string checkFolder(const std::string& folder);

  bool settled(const struct ::stat& st) const;
  // What tells a folder's listing or a file changed; empty when it cannot be told.
  std::string folderStamp(const struct ::stat& st) const;
  std::string fileStamp(const struct ::stat& st) const;

  const Clock& clock_;
  std::string name_;
  int64_t settleNs_;
  size_t segmentsRead_ = 0;      // counted during an import
  size_t lastSegmentsRead_ = 0;  // the last import's, guarded by mutex_
  ShareLedger ledger_;
  int64_t seenArrival_ = 0;  // the last arrival handed out
  mutable std::mutex mutex_;
  ShareStatus status_;
};

// "desk-linux · 1,204 requests · 3 min ago"
std::string computerLine(const ComputerSeen& computer, Instant now);

}  // namespace zarnivel::share
