/*
 * Keeps the rate-limit readings in a JSON file shared between runs. record() makes the folder if
 * needed and takes the FileLock on <path>.lock. It then read()s and decode()s what is stored, lets
 * merge() drop passed readings and fold in the fresh ones, and writes encode()'s text through the
 * atomic writer only when merge() reports a change. read() and decode() can also be used alone;
 * they skip any entry that fails readingOf()'s checks rather than rejecting the whole file. Errors
 * never throw out: they give an empty list or false.
 */
#include "core/limits/limits_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/platform/atomic_file.h"

namespace zarnivel::limits_file {

namespace {

using nlohmann::json;

// Files over 1 MiB are not kept at all: readText() gives up and read() returns no readings.
constexpr size_t kFileLimit = 1024 * 1024;
// Seconds seenAt must move on before merge() counts that move alone as a change worth writing.
constexpr double kSeenStep = 60;
// A lock held longer than this by another run is not waited for: the status
// line must never hold up Claude Code.
constexpr int kLockAttempts = 40;
// 5 ms between tries, so 40 tries wait about 200 ms in all before record() gives up.
constexpr long kLockPauseNs = 5'000'000;

const char* periodName(LimitPeriod period) {
  // Any period other than Window is written as "week"; readingOf() maps the two names back.
  return period == LimitPeriod::Window ? "window" : "week";
}

std::optional<double> number(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  // Infinite and NaN values count as missing, so every number kept is finite.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<LimitReading> readingOf(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto period = entry.find("period");
  if (period == entry.end() || !period->is_string()) return std::nullopt;
  LimitReading reading;
  // The file holds only status line readings, so the source is not stored and is set here.
  reading.source = LimitSource::StatusLine;
  if (*period == "window") {
    reading.period = LimitPeriod::Window;
  } else if (*period == "week") {
    reading.period = LimitPeriod::Week;
  } else {
    return std::nullopt;
  }
  auto percent = number(entry, "percent");
  auto resetsAt = number(entry, "resetsAt");
  auto takenAt = number(entry, "takenAt");
  auto seenAt = number(entry, "seenAt");
  // seenAt is optional; the other three must be present, finite numbers.
  if (!percent || !resetsAt || !takenAt) return std::nullopt;
  auto checked = checkedPercent(*percent, *resetsAt);
  if (!checked) return std::nullopt;
  reading.percent = *checked;
  reading.resetsAt = *resetsAt;
  reading.takenAt = *takenAt;
  // seenAt defaults to takenAt and is never earlier: takenAt 100 with seenAt 90 gives seenAt 100.
  reading.seenAt = std::max(seenAt.value_or(*takenAt), *takenAt);
  return reading;
}

std::optional<std::string> readText(int fd) {
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried; any other error drops the whole text.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return text;
    // Checked before appending, so the text never grows past kFileLimit.
    if (text.size() + static_cast<size_t>(count) > kFileLimit) return std::nullopt;
    text.append(buffer, static_cast<size_t>(count));
  }
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path without a slash lies in the current folder.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// An exclusive lock on <path>.lock, released when the object goes.
class FileLock {
 public:
  // Creates the lock file when missing; O_NOFOLLOW refuses a symbolic link there. If open fails,
  // locked_ stays false and record() gives up.
  explicit FileLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      // Non-blocking tries, so a lock held elsewhere costs at most kLockAttempts pauses instead of
      // an unbounded wait.
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      // Only contention or interruption is retried; any other flock error leaves the object
      // unlocked.
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      timespec pause{0, kLockPauseNs};
      ::nanosleep(&pause, nullptr);
    }
  }
  ~FileLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace

std::string path(const Paths& paths) {
  if (paths.stateFolder.empty()) return {};
  return paths.stateFolder + "/limits.json";
}

std::vector<LimitReading> decode(std::string_view text) {
  try {
    // Parses without exceptions: bad text comes back as a discarded value, caught on the next
    // line.
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return {};
    auto list = document.find("readings");
    if (list == document.end() || !list->is_array()) return {};
    std::vector<LimitReading> readings;
    for (const json& entry : *list) {
      if (auto reading = readingOf(entry)) readings.push_back(*reading);
    }
    return readings;
  } catch (...) {  // allocation failure
    return {};
  }
}

std::string encode(const std::vector<LimitReading>& readings) {
  json list = json::array();
  for (const LimitReading& r : readings) {
    list.push_back({{"period", periodName(r.period)},
                    {"percent", r.percent},
                    {"resetsAt", r.resetsAt},
                    {"takenAt", r.takenAt},
                    {"seenAt", r.seenAt}});
  }
  // Indented one space per level and ended by a newline.
  return json{{"readings", std::move(list)}}.dump(1) + "\n";
}

bool merge(std::vector<LimitReading>& stored, const std::vector<LimitReading>& fresh, Instant now) {
  // A reset not later than now has passed, so a reading that resets exactly at now is dropped too.
  bool changed =
      std::erase_if(stored, [now](const LimitReading& r) { return !(r.resetsAt > now); }) > 0;
  for (const LimitReading& reading : fresh) {
    auto same = std::find_if(stored.begin(), stored.end(), [&](const LimitReading& r) {
      // Resets within a second are the same period: 1000 and 1000.5 match, 1000 and 1001 do not.
      return r.period == reading.period && std::fabs(r.resetsAt - reading.resetsAt) < 1;
    });
    if (same == stored.end()) {
      stored.push_back(reading);
      changed = true;
      continue;
    }
    // takenAt moves only with a rise, so it stays the time the highest percentage was first given.
    if (reading.percent > same->percent) {
      same->percent = reading.percent;
      same->takenAt = reading.takenAt;
      changed = true;
    }
    if (reading.seenAt > same->seenAt) {
      // seenAt always advances in memory, but a move under kSeenStep alone leaves changed false: a
      // run 30 s later does not rewrite the file.
      if (reading.seenAt - same->seenAt >= kSeenStep) changed = true;
      same->seenAt = reading.seenAt;
    }
  }
  return changed;
}

std::vector<LimitReading> read(const std::string& path) {
  if (path.empty()) return {};
  // O_NONBLOCK keeps the open from hanging on a FIFO; fstat then lets only a regular file through.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  struct stat status {};
  std::optional<std::string> text;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) text = readText(fd);
  ::close(fd);
  // An unreadable, oversized or non-regular file gives no readings, just like a missing one.
  return text ? decode(*text) : std::vector<LimitReading>{};
}

bool record(const std::string& path, const std::vector<LimitReading>& fresh, Instant now) {
  if (path.empty()) return false;
  const std::string folder = folderOf(path);
  // Only a folder this call had to create is set to 0700; an existing one keeps its mode.
  if (::access(folder.c_str(), F_OK) != 0) {
    if (!createFolders(folder)) return false;
    ::chmod(folder.c_str(), 0700);
  }
  // The lock spans read, merge and write, so concurrent runs cannot overwrite each other's
  // readings.
  FileLock lock(path);
  if (!lock.locked()) return false;
  std::vector<LimitReading> stored = read(path);
  // Nothing worth writing still counts as success.
  if (!merge(stored, fresh, now)) return true;
  // The atomic writer gives the new file the permissions of the old one: make
  // sure there is one, readable by the user alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  // A failure here is passed over: the atomic write below decides the result.
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  // writeFileAtomically copies the existing file's mode, here the 0600 set just above.
  return writeFileAtomically(path, encode(stored));
}

}  // namespace zarnivel::limits_file
