#include "core/share/share_sync.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "core/platform/uuid.h"
#include "core/share/segment.h"
#include "core/share/segment_reader.h"
#include "core/share/segment_writer.h"

#ifndef ZARNIVEL_VERSION
#define ZARNIVEL_VERSION "0"
#endif

namespace zarnivel::share {

namespace {

bool isFolder(const std::string& path, bool follow) {
  struct stat st;
  const int result = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return result == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Makes `folder` (its parent must exist); true when it is a folder afterwards.
// `made` tells whether this call made it.
bool makeFolder(const std::string& folder, bool& made) {
  made = ::mkdir(folder.c_str(), 0755) == 0;
  if (made) return true;
  const int error = errno;
  if (error == EEXIST && isFolder(folder, false)) return true;
  errno = error == EEXIST ? ENOTDIR : error;
  return false;
}

std::string writeProblem(int error) {
  if (error == ENOSPC || error == EDQUOT) return "The share folder's disk is full.";
  if (error == EACCES || error == EPERM || error == EROFS) {
    return "Zarnivel can't write to the share folder.";
  }
  return std::string("Zarnivel can't write to the share folder: ") + std::strerror(error) + ".";
}

std::string grouped(size_t number) {
  std::string digits = std::to_string(number);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

}  // namespace

ShareSync::ShareSync(std::string ledgerPath, const Clock& clock, std::string name)
    : clock_(clock), name_(std::move(name)), ledger_(std::move(ledgerPath)) {}

std::string ShareSync::hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this computer";
  return name;
}

ShareStatus ShareSync::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void ShareSync::setProblem(const std::string& folder, std::string problem) {
  std::lock_guard lock(mutex_);
  status_.folder = folder;
  status_.problem = std::move(problem);
}

std::string ShareSync::checkFolder(const std::string& folder) {
  if (folder.front() != '/') return "The share folder must be a full path: " + folder;
  if (!isFolder(folder, true)) return "The share folder is missing: " + folder;
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return "Zarnivel can't read the share folder.";
  return {};
}

ShareImport ShareSync::importNew(const std::string& folder) {
  ShareImport result;
  const bool sharing = !folder.empty();
  std::string problem = sharing ? checkFolder(folder) : std::string();
  const bool readable = sharing && problem.empty();
  if (!ledger_.open(readable)) {
    if (readable) problem = "Sharing waits for the usage ledger.";
    std::lock_guard lock(mutex_);
    status_.folder = folder;
    status_.problem = problem;
    return result;
  }
  const auto identity = ledger_.identity(name_);
  const auto positions = identity ? ledger_.readPositions() : std::nullopt;
  if (readable && positions) {
    const std::string root = folder + "/" + std::string(kRootFolder);
    for (const std::string& computer : namesIn(root)) {
      const std::optional<Uuid> id = Uuid::parse(computer);
      if (!id || id->toString() != computer || computer == identity->first) continue;
      const std::string dir = root + "/" + computer;
      if (!isFolder(dir, false)) continue;
      std::vector<UsageRecord> records;
      std::vector<std::pair<std::string, int64_t>> moved;
      std::optional<std::string> name;
      Instant updated = 0;
      for (const std::string& segment : namesIn(dir)) {
        const std::optional<Instant> written = segmentTime(segment);
        if (!written) continue;  // temporary files, conflict copies and the like
        auto known = positions->find({computer, segment});
        const int64_t from = known == positions->end() ? 0 : known->second;
        if (from == kNeverAgain) continue;
        SegmentRead read = readSegment(dir + "/" + segment, computer, from);
        if (read.header) name = read.header->name;
        if (read.offset == from) continue;
        moved.emplace_back(segment, read.offset);
        if (read.offset != kNeverAgain) updated = std::max(updated, *written);
        std::move(read.records.begin(), read.records.end(), std::back_inserter(records));
      }
      if (moved.empty()) continue;
      if (!ledger_.import(computer, name, updated, moved, records)) {
        problem = "Sharing waits for the usage ledger.";  // read again next time
      }
    }
  }
  // What this process and any other imported since the last look (the first
  // time: everything).
  if (std::optional<Arrivals> arrived = ledger_.arrivals(seenArrival_)) {
    for (ImportedRecord& changed : arrived->records) {
      (changed.fromOtherComputer ? result.fromOthers : result.raised)
          .push_back(std::move(changed.record));
    }
    seenArrival_ = arrived->last;
  }
  auto computers = ledger_.computers();
  ledger_.close();
  std::lock_guard lock(mutex_);
  status_.folder = folder;
  status_.problem = problem;
  if (identity) status_.computer = identity->first;
  if (computers) status_.computers = std::move(*computers);
  return result;
}

void ShareSync::publish(const std::string& folder) {
  if (folder.empty()) return;
  if (std::string problem = checkFolder(folder); !problem.empty()) {
    setProblem(folder, std::move(problem));
    return;
  }
  if (!ledger_.open(true)) {
    setProblem(folder, "Sharing waits for the usage ledger.");
    return;
  }
  struct Closer {
    ShareLedger& ledger;
    ~Closer() { ledger.close(); }
  } closer{ledger_};
  const auto identity = ledger_.identity(name_);
  if (!identity) {
    setProblem(folder, "Sharing waits for the usage ledger.");
    return;
  }
  const std::string root = folder + "/" + std::string(kRootFolder);
  const std::string own = root + "/" + identity->first;
  bool madeRoot = false;
  bool madeOwn = false;
  if (!makeFolder(root, madeRoot) || !makeFolder(own, madeOwn)) {
    setProblem(folder, writeProblem(errno));
    return;
  }
  // A new folder (a new share folder, or ours removed): everything again.
  if (madeOwn && !ledger_.queueAllOwn()) {
    ::rmdir(own.c_str());
    setProblem(folder, "Sharing waits for the usage ledger.");
    return;
  }
  std::optional<Outbox> outbox = ledger_.outbox();
  if (!outbox) {
    setProblem(folder, "Sharing waits for the usage ledger.");
    return;
  }
  if (outbox->records.empty()) {
    if (outbox->upTo > 0) ledger_.clearOutbox(outbox->upTo);
    return;
  }
  const std::optional<uint64_t> sequence = ledger_.nextSequence();
  if (!sequence) {
    setProblem(folder, "Sharing waits for the usage ledger.");
    return;
  }
  const SegmentHeader header{identity->first, identity->second, ZARNIVEL_VERSION};
  const SegmentWrite written = writeSegment(own, header, outbox->records, clock_.now(), *sequence);
  if (!written.written) {
    setProblem(folder, writeProblem(written.error));
    return;
  }
  // Should the outbox not be cleared, the records go again next time: a
  // reader takes each key once.
  ledger_.clearOutbox(outbox->upTo);
}

std::string computerLine(const ComputerSeen& computer, Instant now) {
  std::string line = computer.name;
  line +=
      " \u00b7 " + grouped(computer.requests) + (computer.requests == 1 ? " request" : " requests");
  const double seconds = now - computer.updated;
  std::string ago;
  if (!(seconds >= 60)) {
    ago = "just now";
  } else if (seconds < 3600) {
    ago = std::to_string(static_cast<int64_t>(seconds / 60)) + " min ago";
  } else if (seconds < 86400) {
    ago = std::to_string(static_cast<int64_t>(seconds / 3600)) + " h ago";
  } else {
    const auto days = static_cast<int64_t>(std::min(seconds / 86400, 1e6));
    ago = std::to_string(days) + (days == 1 ? " day ago" : " days ago");
  }
  return line + " \u00b7 " + ago;
}

}  // namespace zarnivel::share
