#include "core/share/share_sync.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "core/history/record_merge.h"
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

int64_t nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

int64_t wallClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// A segment's name and its inode as the folder lists it.
struct Listed {
  std::string name;
  ino_t inode = 0;
  friend bool operator<(const Listed& a, const Listed& b) { return a.name < b.name; }
};

// The segments in a folder with their inodes, in name order.
std::vector<Listed> segmentsListed(const std::string& folder) {
  std::vector<Listed> listed;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return listed;
  while (const dirent* entry = ::readdir(dir))
    if (segmentTime(entry->d_name)) listed.push_back({entry->d_name, entry->d_ino});
  ::closedir(dir);
  std::sort(listed.begin(), listed.end());
  return listed;
}

// A file's size and inode from its stamp (see fileStamp); absent for an empty stamp.
std::optional<std::pair<int64_t, ino_t>> sizeAndInode(std::string_view stamp) {
  const size_t first = stamp.find(':');
  const size_t last = stamp.rfind(':');
  if (first == std::string_view::npos || last == first) return std::nullopt;
  return std::make_pair(
      std::strtoll(std::string(stamp.substr(0, first)).c_str(), nullptr, 10),
      static_cast<ino_t>(std::strtoull(std::string(stamp.substr(last + 1)).c_str(), nullptr, 10)));
}

// The segment names in a folder (temporary files, conflict copies and the
// like left out), in order.
std::vector<std::string> segmentsIn(const std::string& folder) {
  std::vector<std::string> names;
  for (std::string& name : namesIn(folder))
    if (segmentTime(name)) names.push_back(std::move(name));
  return names;
}

std::string grouped(size_t number) {
  std::string digits = std::to_string(number);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

}  // namespace

ShareSync::ShareSync(std::string ledgerPath, const Clock& clock, std::string name,
                     double settleSeconds)
    : clock_(clock),
      name_(std::move(name)),
      settleNs_(static_cast<int64_t>(std::max(0.0, settleSeconds) * 1e9)),
      ledger_(std::move(ledgerPath)) {}

bool ShareSync::settled(const struct ::stat& st) const {
  return wallClockNs() - std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)) >= settleNs_;
}

std::string ShareSync::folderStamp(const struct ::stat& st) const {
  if (!settled(st)) return {};
  return std::to_string(nanoseconds(st.st_mtim)) + ":" + std::to_string(nanoseconds(st.st_ctim)) +
         ":" + std::to_string(st.st_ino);
}

std::string ShareSync::fileStamp(const struct ::stat& st) const {
  if (!settled(st)) return {};
  return std::to_string(st.st_size) + ":" + std::to_string(nanoseconds(st.st_mtim)) + ":" +
         std::to_string(nanoseconds(st.st_ctim)) + ":" + std::to_string(st.st_ino);
}

std::string ShareSync::hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this computer";
  return name;
}

ShareStatus ShareSync::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

size_t ShareSync::segmentsRead() const {
  std::lock_guard lock(mutex_);
  return lastSegmentsRead_;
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

bool ShareSync::checkOwnFolder(const std::string& root, std::string& computer,
                               const std::map<std::string, std::string>& stamps) {
  const std::string dir = root + "/" + computer;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  const std::string stamp = folderStamp(st);
  if (auto known = stamps.find(computer);
      known != stamps.end() && !stamp.empty() && known->second == stamp) {
    return true;
  }
  // Listed before the names written are read: a process of this computer
  // notes a name before the file appears.
  const std::vector<std::string> names = segmentsIn(dir);
  const std::optional<ShareLedger::Written> written = ledger_.written();
  if (!written) return false;
  if (!written->seeded) {
    // The first look since such a list was kept: what is there is ours.
    return ledger_.markWritten(names) && ledger_.setFolderStamp(computer, stamp);
  }
  bool pending = false;
  bool foreign = false;
  for (const std::string& name : names) {
    if (written->names.count(name)) continue;
    // A segment this computer never wrote, in its folder: another computer
    // writes under this id when it says so itself (a copied home or VM, a
    // restored backup).
    const SegmentRead read = readSegment(dir + "/" + name, computer, 0);
    if (read.header) {
      foreign = true;
      break;
    }
    if (read.offset != kNeverAgain) pending = true;  // its first line still arriving
  }
  if (!foreign) return ledger_.setFolderStamp(computer, pending ? std::string() : stamp);
  const std::optional<std::string> renewed = ledger_.renewIdentity();
  if (!renewed) return false;
  std::lock_guard lock(mutex_);
  status_.notice = "Another computer shares usage under this computer's id " + computer +
                   " (a copied home, virtual machine or restored backup); this computer now "
                   "shares as " +
                   *renewed + ".";
  computer = *renewed;
  return true;
}

void ShareSync::importComputer(const std::string& root, const std::string& computer,
                               const std::map<std::string, std::string>& stamps,
                               std::string& problem) {
  const std::string dir = root + "/" + computer;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::string stamp = folderStamp(st);
  // Nothing added, removed or renamed since the last look: nothing to read.
  if (auto known = stamps.find(computer);
      known != stamps.end() && !stamp.empty() && known->second == stamp) {
    return;
  }
  const std::optional<std::map<std::string, SegmentSeen>> seen = ledger_.segmentsOf(computer);
  if (!seen) return;
  std::vector<UsageRecord> records;
  std::vector<SegmentState> states;
  std::optional<std::string> name;
  Instant updated = 0;
  bool pending = false;
  const std::vector<Listed> present = segmentsListed(dir);
  // A folder of up to kLookEachAt segments (every folder that its computer
  // merges) has each one's times and size looked at, so that even a segment
  // rewritten in place is read again.
  const bool lookEach = present.size() <= kLookEachAt;
  for (const auto& [segment, inode] : present) {
    auto known = seen->find(segment);
    // Segments are written whole and renamed into place, never changed: one
    // read whole before and listed with the same inode is that file still.
    // (A sync tool that replaces one makes a new file; one still without its
    // last line feed is looked at every time until it changes.)
    if (known != seen->end() && !lookEach) {
      const auto held = sizeAndInode(known->second.stamp);
      if (held && held->second == inode && known->second.offset == held->first) continue;
    }
    const std::string path = dir + "/" + segment;
    struct stat file;
    if (::lstat(path.c_str(), &file) != 0) continue;
    const std::string now = fileStamp(file);
    if (known != seen->end() && !now.empty() && known->second.stamp == now) {
      // Unchanged since it was read; a last line still without its line feed
      // is read once the file changes.
      if (known->second.offset != kNeverAgain && known->second.offset < file.st_size) {
        pending = true;
      }
      continue;
    }
    // New, or changed since: read whole, so that a segment rewritten in place
    // loses nothing before the old read position (each key counts once).
    SegmentRead read = readSegment(path, computer, 0);
    ++segmentsRead_;
    if (read.header) name = read.header->name;
    if (read.offset != kNeverAgain) {
      if (read.offset < file.st_size || now.empty()) pending = true;
      if (read.offset > 0) updated = std::max(updated, *segmentTime(segment));
    }
    if (known != seen->end() && known->second.offset == read.offset && now.empty() &&
        read.records.empty()) {
      continue;  // still being written, nothing new
    }
    states.push_back({segment, read.offset, now});
    std::move(read.records.begin(), read.records.end(), std::back_inserter(records));
  }
  if (pending) stamp.clear();
  std::vector<std::string> gone;
  for (const auto& entry : *seen) {
    if (!std::binary_search(present.begin(), present.end(), Listed{entry.first}))
      gone.push_back(entry.first);
  }
  if (states.empty() && gone.empty()) {
    ledger_.setFolderStamp(computer, stamp);
    return;
  }
  if (!ledger_.import(computer, name, updated, clock_.now(), states, gone, stamp, records)) {
    problem = "Sharing waits for the usage ledger.";  // read again next time
  }
}

ShareImport ShareSync::importNew(const std::string& folder) {
  ShareImport result;
  const bool sharing = !folder.empty();
  std::string problem = sharing ? checkFolder(folder) : std::string();
  bool readable = sharing && problem.empty();
  // A ledger that cannot take the sharing tables now is still read for what
  // arrived before: other computers' records count from there alone.
  const bool opened = ledger_.open(readable) || (readable && ledger_.open(false));
  if (readable && !ledger_.writable()) {
    problem = "Sharing waits for the usage ledger.";
    readable = false;
  }
  if (!opened) {
    std::lock_guard lock(mutex_);
    status_.folder = folder;
    status_.problem = problem;
    return result;
  }
  auto identity = ledger_.identity(name_);
  segmentsRead_ = 0;
  if (readable && identity) {
    const std::string root = folder + "/" + std::string(kRootFolder);
    std::optional<std::map<std::string, std::string>> stamps = ledger_.folderStamps();
    if (stamps && !checkOwnFolder(root, identity->first, *stamps)) {
      problem = "Sharing waits for the usage ledger.";
    }
    if (stamps) {
      for (const std::string& computer : namesIn(root)) {
        const std::optional<Uuid> id = Uuid::parse(computer);
        if (!id || id->toString() != computer || computer == identity->first) continue;
        importComputer(root, computer, *stamps, problem);
      }
    }
  }
  // What this process and any other imported since the last look (the first
  // time: everything).
  if (std::optional<Arrivals> arrived = ledger_.arrivals(seenArrival_, clock_.now())) {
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
  lastSegmentsRead_ = segmentsRead_;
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
  const SegmentHeader header{identity->first, identity->second, ZARNIVEL_VERSION};
  if (!outbox->records.empty()) {
    if (!writeOwn(folder, own, header, outbox->records)) return;
    // Should the outbox not be cleared, the records go again next time: a
    // reader takes each key once.
    ledger_.clearOutbox(outbox->upTo);
  } else if (outbox->upTo > 0) {
    ledger_.clearOutbox(outbox->upTo);
  }
  tidyOwn(folder, own, header);
}

bool ShareSync::writeOwn(const std::string& folder, const std::string& own,
                         const SegmentHeader& header, std::span<const UsageRecord> records) {
  const std::optional<uint64_t> sequence = ledger_.nextSequence();
  const Instant now = clock_.now();
  // Noted before it exists, so that no other process of this computer takes
  // it for another computer's.
  const std::string name = segmentName(now, sequence ? *sequence : 0);
  if (!sequence || !ledger_.markWritten(std::span(&name, 1))) {
    setProblem(folder, "Sharing waits for the usage ledger.");
    return false;
  }
  const SegmentWrite written = writeSegment(own, header, records, now, *sequence);
  if (!written.written) {
    setProblem(folder, writeProblem(written.error));
    return false;
  }
  if (written.name != name) ledger_.markWritten(std::span(&written.name, 1));
  return true;
}

void ShareSync::tidyOwn(const std::string& folder, const std::string& own,
                        const SegmentHeader& header) {
  const Instant now = clock_.now();
  std::optional<std::map<std::string, Instant>> retiring = ledger_.retiring();
  const std::optional<ShareLedger::Written> written = ledger_.written();
  if (!retiring || !written) return;
  for (auto it = retiring->begin(); it != retiring->end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    const std::string path = own + "/" + it->first;
    if ((::unlink(path.c_str()) == 0 || errno == ENOENT) && ledger_.forgetRetired(it->first)) {
      it = retiring->erase(it);
    } else {
      ++it;
    }
  }
  const std::vector<std::string> names = segmentsIn(own);
  // Names of files removed long ago need no remembering: a sync tool that
  // brings one back does so within days.
  std::vector<std::string> forgotten;
  for (const std::string& name : written->names) {
    const std::optional<Instant> time = segmentTime(name);
    if (time && *time < now - kRememberWritten &&
        !std::binary_search(names.begin(), names.end(), name)) {
      forgotten.push_back(name);
    }
  }
  if (!forgotten.empty()) ledger_.forgetWritten(forgotten);
  // Small segments of this computer's own, not yet merged.
  std::vector<std::string> small;
  for (const std::string& name : names) {
    if (!written->names.count(name) || retiring->count(name)) continue;
    struct stat st;
    const std::string path = own + "/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < kMergeBelow) {
      small.push_back(name);
    }
  }
  if (small.size() < kMergeAt) return;
  std::vector<UsageRecord> records;
  std::unordered_map<std::string, size_t> at;
  std::vector<std::string> merged;
  for (const std::string& name : small) {
    struct stat st;
    const std::string path = own + "/" + name;
    SegmentRead read = readSegment(path, header.computer, 0);
    // Only whole segments of this computer go.
    if (!read.header || ::lstat(path.c_str(), &st) != 0 || read.offset != st.st_size) continue;
    merged.push_back(name);
    for (UsageRecord& record : read.records) {
      auto [found, added] = at.emplace(std::string(std::string_view(record.key)), records.size());
      if (added) {
        records.push_back(std::move(record));
      } else {
        raiseCounts(records[found->second], {record.tokens, record.cost});
      }
    }
  }
  if (merged.size() < 2) return;
  // Written whole before any of them is marked for removal.
  if (!writeOwn(folder, own, header, records)) return;
  ledger_.retire(merged, now + kMergeGrace);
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
