#include "core/scan/scanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/platform/uuid.h"
#include "core/pricing/pricing.h"
#include "core/scan/line_parser.h"
#include "core/scan/log_files.h"

// A scan lists the files, then reads and parses the new part of each file into
// a list of line events (in parallel when there are several workers, one file
// and one buffer per worker at a time), and replays those lists on the calling
// thread strictly in path order. Everything that depends on what came before
// (last prompts, seen keys, duplicates, merging) happens in the replay, so the
// result does not depend on the number of workers.

namespace zarnivel {

namespace {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <typename Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

// One file's share of a scan.
struct FileJob {
  std::string_view path;
  uint64_t* offset = nullptr;  // its entry in the read positions, if any
  // Set by the worker:
  std::optional<uint64_t> newOffset;
  std::vector<LineEvent> events;
  bool done = false;  // guarded by the scan's mutex when workers run
};

// What one worker owns for the length of a scan.
class Worker {
 public:
  explicit Worker(const Clock& clock) : clock_(clock) {}

  void process(FileJob& job) {
    path_.assign(job.path);  // reused: no allocation per file once it is long enough
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    readNewBytes(fd, job);
    ::close(fd);
  }

 private:
  void readNewBytes(int fd, FileJob& job) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const uint64_t size = end < 0 ? 0 : static_cast<uint64_t>(end);
    uint64_t start = job.offset ? *job.offset : 0;
    if (size < start) start = 0;  // truncated or replaced by a shorter file
    if (start >= size) return;
    ::lseek(fd, static_cast<off_t>(start), SEEK_SET);
    const uint64_t want = size - start;
    if (want > SIZE_MAX - LineParser::kPadding) return;
    reserve(static_cast<size_t>(want) + LineParser::kPadding);
    const ssize_t got = ::read(fd, buffer_.get(), static_cast<size_t>(want));
    if (got <= 0) return;
    const auto length = static_cast<size_t>(got);
    std::memset(buffer_.get() + length, ' ', LineParser::kPadding);
    const char* data = buffer_.get();
    const void* lastFeed = ::memrchr(data, '\n', length);
    if (lastFeed == nullptr) return;
    const size_t consumed = static_cast<size_t>(static_cast<const char*>(lastFeed) - data) + 1;
    job.newOffset = start + consumed;

    // The file's name without its extension stands in for a missing session id.
    std::string_view name = job.path.substr(job.path.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));

    size_t at = 0;
    while (at < consumed) {
      const char* feed = static_cast<const char*>(std::memchr(data + at, '\n', consumed - at));
      const size_t lineEnd = static_cast<size_t>(feed - data);
      if (auto event = parser_.parse(std::string_view(data + at, lineEnd - at), name, clock_)) {
        job.events.push_back(std::move(*event));
      }
      at = lineEnd + 1;
    }
  }

  void reserve(size_t bytes) {
    if (bytes <= capacity_) return;
    buffer_.reset(new char[bytes]);
    capacity_ = bytes;
  }

  const Clock& clock_;
  LineParser parser_;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
};

int defaultWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 2 ? 2 : 1;
}

}  // namespace

struct Scanner::State {
  struct Seen {
    uint64_t scan = 0;  // the scan that produced the record
    size_t index = 0;   // its position in that scan's result
    int speedMultiplier = 1;
    int64_t webSearches = 0;
  };

  std::string root;
  const Clock& clock;
  int workers = 1;
  StringMap<uint64_t> offsets;
  StringMap<std::string> lastPrompt;
  StringMap<Seen> seen;
  int64_t duplicateLines = 0;
  uint64_t scans = 0;
  LogFiles files;

  State(std::string r, const Clock& c, int w) : root(std::move(r)), clock(c), workers(w) {}

  void replay(FileJob& job, std::vector<UsageRecord>& out);
  void apply(LineEvent& event, std::vector<UsageRecord>& out);
  void runJobs(std::vector<FileJob>& jobs, std::vector<UsageRecord>& out);
};

void Scanner::State::replay(FileJob& job, std::vector<UsageRecord>& out) {
  if (job.newOffset) {
    if (job.offset) {
      *job.offset = *job.newOffset;
    } else {
      offsets.emplace(std::string(job.path), *job.newOffset);
    }
  }
  for (LineEvent& event : job.events)
    apply(event, out);
  std::vector<LineEvent>().swap(job.events);
}

void Scanner::State::apply(LineEvent& event, std::vector<UsageRecord>& out) {
  if (event.kind == LineEvent::Kind::Prompt) {
    auto it = lastPrompt.find(std::string_view(event.session));
    if (it != lastPrompt.end()) {
      it->second = std::move(event.prompt);
    } else {
      lastPrompt.emplace(std::move(event.session), std::move(event.prompt));
    }
    return;
  }

  // A line without a message id gets a fresh one, so it never matches another.
  std::string key = event.messageId ? std::move(*event.messageId) : Uuid::random().toString();
  key += '|';
  key += event.requestId;
  auto [it, inserted] = seen.try_emplace(std::move(key));
  if (!inserted) {
    ++duplicateLines;
    Seen& first = it->second;
    if (first.scan == scans) {
      // A later snapshot of a message produced in this scan: keep the largest counts.
      UsageRecord& record = out[first.index];
      Tokens& t = record.tokens;
      t.input = std::max(t.input, event.tokens.input);
      t.output = std::max(t.output, event.tokens.output);
      t.write5m = std::max(t.write5m, event.tokens.write5m);
      t.write1h = std::max(t.write1h, event.tokens.write1h);
      t.cacheRead = std::max(t.cacheRead, event.tokens.cacheRead);
      first.webSearches = std::max(first.webSearches, event.webSearches);
      record.cost = Pricing::requestCost(record.model, t, first.speedMultiplier, first.webSearches);
    }
    return;
  }
  it->second = Seen{scans, out.size(), event.speedMultiplier, event.webSearches};

  UsageRecord record;
  record.key = it->first;
  record.date = event.date;
  record.model = std::move(event.model);
  record.tokens = event.tokens;
  record.cost =
      Pricing::requestCost(record.model, record.tokens, event.speedMultiplier, event.webSearches);
  record.project = std::move(event.project);
  auto prompt = lastPrompt.find(std::string_view(event.session));
  if (prompt != lastPrompt.end()) record.prompt = prompt->second;
  record.session = std::move(event.session);
  out.push_back(std::move(record));
}

void Scanner::State::runJobs(std::vector<FileJob>& jobs, std::vector<UsageRecord>& out) {
  const size_t helpers = std::min(static_cast<size_t>(std::max(workers, 1) - 1),
                                  jobs.size() > 1 ? jobs.size() - 1 : 0);
  if (helpers == 0) {
    Worker worker(clock);
    for (FileJob& job : jobs) {
      worker.process(job);
      replay(job, out);
    }
    return;
  }

  // Workers take files in path order; the calling thread replays them in that
  // order and reads files itself while the next one in line is not ready.
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable ready;
  auto finish = [&](FileJob& job) {
    {
      std::lock_guard lock(mutex);
      job.done = true;
    }
    ready.notify_all();
  };
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t h = 0; h < helpers; ++h) {
    threads.emplace_back([&] {
      Worker worker(clock);
      for (size_t i = next++; i < jobs.size(); i = next++) {
        worker.process(jobs[i]);
        finish(jobs[i]);
      }
    });
  }
  {
    Worker worker(clock);
    for (FileJob& job : jobs) {
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (job.done) break;
        }
        const size_t i = next++;
        if (i < jobs.size()) {
          worker.process(jobs[i]);
          finish(jobs[i]);
          continue;
        }
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return job.done; });
        break;
      }
      replay(job, out);
    }
  }
  for (std::thread& thread : threads)
    thread.join();
}

Scanner::Scanner(std::string root, const Clock& clock)
    : Scanner(std::move(root), clock, defaultWorkers()) {}

Scanner::Scanner(std::string root, const Clock& clock, int workers)
    : state_(std::make_unique<State>(std::move(root), clock, std::max(workers, 1))) {}

Scanner::~Scanner() = default;

std::vector<UsageRecord> Scanner::scan() {
  State& s = *state_;
  ++s.scans;
  std::vector<UsageRecord> out;
  if (!s.files.list(s.root)) return out;
  std::vector<FileJob> jobs(s.files.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].path = s.files.path(i);
    auto it = s.offsets.find(jobs[i].path);
    if (it != s.offsets.end()) jobs[i].offset = &it->second;
  }
  s.runJobs(jobs, out);
  return out;
}

int64_t Scanner::duplicateLines() const {
  return state_->duplicateLines;
}

const std::string& Scanner::root() const {
  return state_->root;
}

}  // namespace zarnivel
