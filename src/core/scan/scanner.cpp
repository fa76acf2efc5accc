#include "core/scan/scanner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/platform/heap_bytes.h"
#include "core/pricing/pricing.h"
#include "core/scan/line_parser.h"
#include "core/scan/log_files.h"
#include "core/scan/log_fingerprint.h"

// A scan lists the files, then reads and parses the new part of each file into
// a list of line events (in parallel when there are several workers, one file
// and one buffer per worker at a time), and replays those lists on the calling
// thread strictly in path order. Everything that depends on what came before
// (last prompts, seen keys, duplicates, merging) happens in the replay, so the
// result does not depend on the number of workers.

namespace zarnivel {

namespace {

struct SharedTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  size_t operator()(const SharedText& s) const noexcept { return (*this)(s.view()); }
};

// Keyed by a file's path: the maps of one file share one copy of it.
template <typename Value>
using PathMap = std::unordered_map<SharedText, Value, SharedTextHash, std::equal_to<>>;

struct DigestHash {
  size_t operator()(const LineDigest& d) const noexcept { return d.hash ^ (d.length * 31); }
};

// How often each line without a message id has been read in one file so far.
using Occurrences = std::unordered_map<LineDigest, uint64_t, DigestHash>;

// One file's share of a scan.
struct FileJob {
  std::string_view path;
  uint64_t* offset = nullptr;  // its entry in the read positions, if any
  size_t listed = 0;           // its place in the listing
  // Set by the worker:
  std::optional<uint64_t> newOffset;
  bool fromStart = false;  // read again from its start: it is shorter than its read position
  bool restart = false;    // read from its start: it was replaced or rewritten
  std::optional<int64_t> fingerprint;  // at the new read position, set by the worker
  std::vector<LineEvent> events;
  bool done = false;  // guarded by the scan's mutex when workers run
};

// A read buffer with room for the parser's padding after the data. Large
// buffers are mapped with huge pages where the system offers them, which saves
// most of the page faults of filling them.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() { release(); }

  // Room for at least `bytes`, keeping the first `keep` bytes; false, with the
  // buffer unchanged, when it cannot be had.
  bool reserve(size_t bytes, size_t keep = 0) {
    if (bytes <= capacity_) return true;
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    if (rounded >= kHugePage * 2) ::madvise(p, rounded, MADV_HUGEPAGE);
    if (keep > 0) std::memcpy(p, data_, keep);
    release();
    data_ = static_cast<char*>(p);
    capacity_ = rounded;
    return true;
  }
  void release() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }
  char* data() { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  static constexpr size_t kHugePage = 2 * 1024 * 1024;
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

// The new part of a file is read in pieces of this size, so a worker's buffer
// stays this small whatever the size of the file; only a longer line makes it
// grow, for that file.
constexpr size_t kReadPiece = 4 * 1024 * 1024 - LineParser::kPadding;

// What one worker owns for the length of a scan.
class Worker {
 public:
  Worker(const Clock& clock, size_t readPiece) : clock_(clock), readPiece_(readPiece) {}

  void process(FileJob& job) {
    path_.assign(job.path);  // reused: no allocation per file once it is long enough
    const int fd = openLogFile(path_, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    readNewBytes(fd, job);
    ::close(fd);
  }

 private:
  // Reads from the file's read position to the size it has now, piece by
  // piece (one read call returns at most about 2 GiB on Linux, and may return
  // fewer bytes than asked), and parses the complete lines of each piece as it
  // comes in; the bytes of an unfinished line move to the front of the buffer
  // and the next piece is read after them.
  void readNewBytes(int fd, FileJob& job) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const uint64_t size = end < 0 ? 0 : static_cast<uint64_t>(end);
    uint64_t start = job.offset ? *job.offset : 0;
    if (size < start || job.restart) {
      // Truncated or replaced by a shorter file: the read position and the
      // occurrence table start again together, whether or not a whole line
      // is there yet, so the keys are those a first reading gives.
      start = 0;
      job.fromStart = true;
      job.newOffset = 0;
    }
    if (start >= size) return;
    ::lseek(fd, static_cast<off_t>(start), SEEK_SET);

    // The file's name without its extension stands in for a missing session id.
    std::string_view name = job.path.substr(job.path.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));

    const uint64_t want = size - start;
    uint64_t read = 0;      // bytes read so far
    uint64_t consumed = 0;  // bytes of complete lines parsed or passed over so far
    size_t held = 0;        // bytes of an unfinished line at the front of the buffer
    bool passing = false;   // within a line too long to be a usage line
    while (read < want) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(readPiece_, want - read));
      const size_t needed = held + piece + LineParser::kPadding;
      // A line longer than the buffer makes it grow, geometrically, up to
      // what the longest usage line needs.
      const size_t longest = LineParser::kLongestLine + readPiece_ + LineParser::kPadding;
      const size_t grown = held > 0 ? std::min(2 * buffer_.capacity(), longest) : needed;
      if (needed > buffer_.capacity() && !buffer_.reserve(std::max(needed, grown), held) &&
          !buffer_.reserve(needed, held)) {
        break;
      }
      const ssize_t got = ::read(fd, buffer_.data() + held, piece);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // a failed read, or the end (the file shrank meanwhile)
      read += static_cast<uint64_t>(got);
      if (passing) {
        // The long line's bytes are passed over up to its line feed.
        const void* feed = std::memchr(buffer_.data(), '\n', static_cast<size_t>(got));
        const size_t over =
            feed ? static_cast<size_t>(static_cast<const char*>(feed) - buffer_.data()) + 1
                 : static_cast<size_t>(got);
        consumed += over;
        held = static_cast<size_t>(got) - over;
        std::memmove(buffer_.data(), buffer_.data() + over, held);
        passing = feed == nullptr;
        if (held == 0) continue;
      } else {
        held += static_cast<size_t>(got);
      }
      const size_t fresh = std::min(held, static_cast<size_t>(got));
      const void* lastFeed = ::memrchr(buffer_.data() + held - fresh, '\n', fresh);
      if (lastFeed == nullptr) {
        if (held > LineParser::kLongestLine) {
          // No usage line is this long: pass over it, and never read it again.
          consumed += held;
          held = 0;
          passing = true;
        }
        continue;  // the line goes on in the next piece
      }
      const size_t complete =
          static_cast<size_t>(static_cast<const char*>(lastFeed) - buffer_.data()) + 1;
      parseLines(complete, held, start + consumed, name, job);
      consumed += complete;
      held -= complete;
      std::memmove(buffer_.data(), buffer_.data() + complete, held);
    }
    if (consumed > 0 || job.fromStart) job.newOffset = start + consumed;
    if (job.newOffset) job.fingerprint = logFingerprint(path_, *job.newOffset);
    // A buffer grown for a long line is not kept for the next file.
    if (buffer_.capacity() > 2 * (readPiece_ + LineParser::kPadding)) buffer_.release();
  }

  // Parses the lines in the first `complete` bytes of the buffer, the last of
  // which is a line feed; `held` bytes of the buffer are data.
  // `base` is the file offset of the buffer's first byte.
  void parseLines(size_t complete, size_t held, uint64_t base, std::string_view name,
                  FileJob& job) {
    char* data = buffer_.data();
    std::memset(data + held, ' ', LineParser::kPadding);
    size_t at = 0;
    while (at < complete) {
      const char* feed = static_cast<const char*>(std::memchr(data + at, '\n', complete - at));
      const size_t lineEnd = static_cast<size_t>(feed - data);
      if (lineEnd - at > LineParser::kLongestLine) {
        at = lineEnd + 1;  // no usage line is this long
        continue;
      }
      if (auto event = parser_.parse(std::string_view(data + at, lineEnd - at), name, clock_)) {
        event->offset = base + at;
        event->length = lineEnd - at;
        job.events.push_back(std::move(*event));
      }
      at = lineEnd + 1;
    }
  }

  const Clock& clock_;
  size_t readPiece_;
  LineParser parser_;
  std::string path_;
  ReadBuffer buffer_;
};

int defaultWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 2 ? 2 : 1;
}

}  // namespace

struct Scanner::State {
  // What a record produced in the running scan needs when a later line of its
  // message is read in the same scan.
  struct Produced {
    TextPool::Position key = 0;  // where its key stands in `seen`
    int speedMultiplier = 1;
    int64_t webSearches = 0;
  };

  // Where a prompt line lies: `file` indexes `paths`; kNone for no prompt.
  struct Place {
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t file = kNone;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  struct Prompt {
    SharedText text;
    Place place;
  };
  using SessionMap = std::unordered_map<SharedText, Prompt, SharedTextHash, std::equal_to<>>;
  // What is remembered of each file read, besides its read position.
  struct FileTrack {
    Occurrences occurrences;  // of the lines without a message id only
    SessionMap prompts;       // the last prompt per session within the file
    std::unordered_set<SharedText, SharedTextHash, std::equal_to<>> sessions;
    int64_t lines = 0;  // usage lines read
  };

  std::vector<std::string> roots;
  const Clock& clock;
  int workers = 1;
  size_t readPiece = kReadPiece;
  PathMap<uint64_t> offsets;
  PathMap<FileTrack> tracks;
  // How each file read looked: a file that looks otherwise later is checked
  // for a rewrite (a new inode, or another fingerprint before its read position).
  struct Stamp {
    uint64_t inode = 0;
    int64_t modified = 0;
    int64_t size = -1;
    std::optional<int64_t> fingerprint;
  };
  PathMap<Stamp> stamps;
  // Keyed by the session text of the pool below, so the key costs no copy.
  SessionMap lastPrompt;
  // The paths prompt places name.
  std::vector<SharedText> paths;
  PathMap<uint32_t> pathIndex;
  // Parallel to the running scan's result: where each record's prompt lies.
  std::vector<Place> places;
  // The key of every record produced, once each and shared with the record.
  TextPool seen;
  // Every model, project, session and prompt text of the records handed out,
  // once each; only the replay touches it.
  TextPool texts;
  // The texts interned last per field: lines of one file mostly repeat them.
  SharedText lastModel, lastProject, lastSession;
  int64_t duplicateLines = 0;
  // For the running scan only: one entry per record in its result, in order,
  // and the position in `seen` from which keys are this scan's. Keys are added
  // in the order their records are produced, so `produced` is sorted by key
  // position.
  std::vector<Produced> produced;
  TextPool::Position scanStart = 0;
  // Keys of records produced elsewhere (produced()), not yet in `seen`.
  std::vector<SharedText> producedElsewhere;
  std::string key;  // reused for building each key
  LogFiles files;
  std::optional<LogFiles> handedListing;  // for the next scan
  std::vector<ReadFile> read;
  std::vector<std::string> forgotten;  // by the running scan

  State(std::vector<std::string> r, const Clock& c, int w, size_t piece)
      : roots(std::move(r)), clock(c), workers(w), readPiece(piece) {}

  // `text` from the pool, trying `last` first; `last` becomes the result.
  const SharedText& intern(SharedText& last, std::string_view text) {
    if (last != text) last = texts.intern(text);
    return last;
  }
  // The path's text as a map of this state holds it, or a new one.
  SharedText pathText(std::string_view path) const {
    if (auto it = offsets.find(path); it != offsets.end()) return it->first;
    if (auto it = tracks.find(path); it != tracks.end()) return it->first;
    if (auto it = pathIndex.find(path); it != pathIndex.end()) return it->first;
    return SharedText(path);
  }
  uint32_t pathNumber(std::string_view path) {
    auto it = pathIndex.find(path);
    if (it != pathIndex.end()) return it->second;
    paths.push_back(pathText(path));
    const auto number = static_cast<uint32_t>(paths.size() - 1);
    pathIndex.emplace(paths.back(), number);
    return number;
  }
  void replay(FileJob& job, std::vector<UsageRecord>& out);
  // `track` is the file's memory, made when first needed; `repeats` gathers
  // the keys of its lines that gave no record.
  void apply(LineEvent& event, std::string_view path, FileTrack*& track,
             std::vector<ReadFile::Repeat>& repeats, std::vector<UsageRecord>& out);
  void runJobs(std::vector<FileJob>& jobs, std::vector<UsageRecord>& out);
  // A file that is no longer listed was deleted: one that appears again at
  // its path is read from its start, with occurrences counted afresh.
  void forgetUnlisted();
  // True when listed file `i`, read up to `offset`, is no longer the file
  // read: another inode, or written since with other bytes before `offset`.
  bool rewritten(size_t i, uint64_t offset) {
    auto stamp = stamps.find(files.path(i));
    if (stamp == stamps.end()) return false;
    Stamp& s = stamp->second;
    if (files.inode(i) != 0 && s.inode != 0 && files.inode(i) != s.inode) return true;
    if (files.size(i) == s.size && files.modified(i) == s.modified) return false;
    if (!s.fingerprint) return false;
    const std::optional<int64_t> now = logFingerprint(std::string(files.path(i)), offset);
    if (now && now != s.fingerprint) return true;
    // Only appended: it looks like this now.
    s.size = files.size(i);
    s.modified = files.modified(i);
    return false;
  }
};

void Scanner::State::forgetUnlisted() {
  size_t known = 0;
  for (size_t i = 0; i < files.size(); ++i)
    known += offsets.count(files.path(i));
  if (known == offsets.size() && tracks.size() <= offsets.size()) return;
  std::unordered_set<std::string_view> listed;
  listed.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i)
    listed.insert(files.path(i));
  for (const auto& [path, offset] : offsets)
    if (listed.count(path.view()) == 0) forgotten.push_back(path);
  auto gone = [&](const auto& entry) { return listed.count(entry.first.view()) == 0; };
  std::erase_if(offsets, gone);
  std::erase_if(tracks, gone);
  std::erase_if(stamps, gone);
}

void Scanner::State::replay(FileJob& job, std::vector<UsageRecord>& out) {
  if (job.newOffset) {
    if (job.offset) {
      *job.offset = *job.newOffset;
    } else {
      offsets.emplace(pathText(job.path), *job.newOffset);
    }
  }
  if (job.fromStart) {
    if (auto track = tracks.find(job.path); track != tracks.end()) tracks.erase(track);
  }
  if (job.newOffset) {
    auto found = stamps.find(job.path);
    if (found == stamps.end()) found = stamps.emplace(pathText(job.path), Stamp()).first;
    Stamp& stamp = found->second;
    stamp.inode = files.inode(job.listed);
    stamp.modified = files.modified(job.listed);
    stamp.size = files.size(job.listed);
    stamp.fingerprint = job.fingerprint;
  }
  const size_t first = out.size();
  FileTrack* track = nullptr;
  std::vector<ReadFile::Repeat> repeats;
  for (LineEvent& event : job.events)
    apply(event, job.path, track, repeats, out);
  std::vector<LineEvent>().swap(job.events);
  if (job.newOffset) {
    read.push_back({std::string(job.path), *job.newOffset, first, out.size() - first,
                    job.fromStart || job.offset == nullptr, job.fingerprint, std::move(repeats)});
  }
}

void Scanner::State::apply(LineEvent& event, std::string_view path, FileTrack*& track,
                           std::vector<ReadFile::Repeat>& repeats,
                           std::vector<UsageRecord>& out) {
  if (track == nullptr) {
    auto it = tracks.find(path);
    if (it == tracks.end()) it = tracks.emplace(pathText(path), FileTrack()).first;
    track = &it->second;
  }
  const SharedText& session = intern(lastSession, event.session);
  if (track->sessions.find(session.view()) == track->sessions.end())
    track->sessions.insert(session);
  if (event.kind == LineEvent::Kind::Prompt) {
    Prompt prompt{texts.intern(event.prompt), {pathNumber(path), event.offset, event.length}};
    track->prompts.insert_or_assign(session, prompt);
    lastPrompt.insert_or_assign(session, std::move(prompt));
    return;
  }
  ++track->lines;

  if (event.messageId) {
    key.assign(*event.messageId);
    key += '|';
    key += event.requestId;
  } else {
    // Keyed by its bytes and how often they occurred before in this file: the
    // same key on every run, and never the key of another line.
    lineKey(event.line, track->occurrences[event.line]++, key);
  }
  TextPool::Added found = seen.add(key);
  if (!found.added) {
    ++duplicateLines;
    repeats.push_back({std::move(found.text), event.tokens,
                       Pricing::requestCost(event.model, event.tokens, event.speedMultiplier,
                                            event.webSearches)});
    if (found.position < scanStart) return;
    // A later snapshot of a message produced in this scan: keep the largest counts.
    auto first = std::lower_bound(
        produced.begin(), produced.end(), found.position,
        [](const Produced& p, TextPool::Position position) { return p.key < position; });
    if (first == produced.end() || first->key != found.position) return;
    UsageRecord& record = out[static_cast<size_t>(first - produced.begin())];
    Tokens& t = record.tokens;
    t.input = std::max(t.input, event.tokens.input);
    t.output = std::max(t.output, event.tokens.output);
    t.write5m = std::max(t.write5m, event.tokens.write5m);
    t.write1h = std::max(t.write1h, event.tokens.write1h);
    t.cacheRead = std::max(t.cacheRead, event.tokens.cacheRead);
    first->webSearches = std::max(first->webSearches, event.webSearches);
    record.cost = Pricing::requestCost(record.model, t, first->speedMultiplier, first->webSearches);
    return;
  }
  produced.push_back({found.position, event.speedMultiplier, event.webSearches});

  UsageRecord record;
  record.key = std::move(found.text);
  record.date = event.date;
  record.model = intern(lastModel, event.model);
  record.tokens = event.tokens;
  record.cost =
      Pricing::requestCost(record.model, record.tokens, event.speedMultiplier, event.webSearches);
  record.project = intern(lastProject, event.project);
  auto prompt = lastPrompt.find(session.view());
  if (prompt != lastPrompt.end()) {
    record.prompt = prompt->second.text;
    places.push_back(prompt->second.place);
  } else {
    places.emplace_back();
  }
  record.session = session;
  out.push_back(std::move(record));
}

void Scanner::State::runJobs(std::vector<FileJob>& jobs, std::vector<UsageRecord>& out) {
  const size_t helpers = std::min(static_cast<size_t>(std::max(workers, 1) - 1),
                                  jobs.size() > 1 ? jobs.size() - 1 : 0);
  if (helpers == 0) {
    Worker worker(clock, readPiece);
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
  bool waiting = false;  // the calling thread waits for `ready`
  auto finish = [&](FileJob& job) {
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      job.done = true;
      wake = waiting;
    }
    if (wake) ready.notify_one();
  };
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t h = 0; h < helpers; ++h) {
    threads.emplace_back([&] {
      Worker worker(clock, readPiece);
      for (size_t i = next++; i < jobs.size(); i = next++) {
        worker.process(jobs[i]);
        finish(jobs[i]);
      }
    });
  }
  {
    Worker worker(clock, readPiece);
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
        waiting = true;
        ready.wait(lock, [&] { return job.done; });
        waiting = false;
        break;
      }
      replay(job, out);
    }
  }
  for (std::thread& thread : threads)
    thread.join();
}

Scanner::Scanner(std::vector<std::string> roots, const Clock& clock, ScanOptions options)
    : state_(std::make_unique<State>(std::move(roots), clock,
                                     options.workers > 0 ? options.workers : defaultWorkers(),
                                     options.readPiece > 0 ? options.readPiece : kReadPiece)) {}

Scanner::~Scanner() = default;

std::vector<UsageRecord> Scanner::scan() {
  State& s = *state_;
  s.read.clear();
  s.places.clear();
  std::vector<UsageRecord> out;
  s.forgotten.clear();
  bool listed = false;
  if (s.handedListing) {
    listed = s.handedListing->size() > 0;
    s.files = std::move(*s.handedListing);
    s.handedListing.reset();
  }
  if (!listed && !s.files.list(s.roots)) {
    // No root is there: every file is gone, and one that comes back is read
    // from its start.
    for (const auto& [path, offset] : s.offsets)
      s.forgotten.push_back(path);
    s.offsets.clear();
    s.tracks.clear();
    s.stamps.clear();
    return out;
  }
  // A file whose listed size equals its read position (or is empty and new)
  // has nothing to read: it is not even opened.
  std::vector<FileJob> jobs;
  s.forgetUnlisted();
  for (size_t i = 0; i < s.files.size(); ++i) {
    const std::string_view path = s.files.path(i);
    const int64_t size = s.files.size(i);
    auto it = s.offsets.find(path);
    uint64_t* offset = it != s.offsets.end() ? &it->second : nullptr;
    const bool rewritten = offset != nullptr && s.rewritten(i, *offset);
    if (!rewritten && size >= 0 && static_cast<uint64_t>(size) == (offset ? *offset : 0)) continue;
    FileJob& job = jobs.emplace_back();
    job.path = path;
    job.offset = offset;
    job.restart = rewritten;
    job.listed = i;
  }
  if (!jobs.empty() && !s.producedElsewhere.empty()) {
    s.seen.reserve(s.seen.size() + s.producedElsewhere.size());
    for (const SharedText& key : s.producedElsewhere)
      s.seen.add(key.view());
    std::vector<SharedText>().swap(s.producedElsewhere);
  }
  s.scanStart = s.seen.nextPosition();
  s.runJobs(jobs, out);
  std::vector<State::Produced>().swap(s.produced);
  // The listing stays until the next scan makes it afresh: listed() reports it.
  return out;
}

const std::vector<std::string>& Scanner::lastForgotten() const {
  return state_->forgotten;
}

int64_t Scanner::duplicateLines() const {
  return state_->duplicateLines;
}

void Scanner::addDuplicateLines(int64_t lines) {
  state_->duplicateLines += lines;
}

std::optional<Scanner::PromptPlace> Scanner::promptPlace(size_t index) const {
  const State& s = *state_;
  if (index >= s.places.size() || s.places[index].file == State::Place::kNone) return std::nullopt;
  const State::Place& place = s.places[index];
  return PromptPlace{s.paths[place.file], place.offset, place.length};
}

std::optional<Scanner::FileMemory> Scanner::memoryOf(std::string_view path) const {
  const State& s = *state_;
  auto offset = s.offsets.find(path);
  if (offset == s.offsets.end()) return std::nullopt;
  FileMemory memory;
  memory.offset = offset->second;
  auto track = s.tracks.find(path);
  if (track == s.tracks.end()) return memory;
  const State::FileTrack& t = track->second;
  memory.occurrences.assign(t.occurrences.begin(), t.occurrences.end());
  std::sort(memory.occurrences.begin(), memory.occurrences.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first.hash, a.first.length) < std::pair(b.first.hash, b.first.length);
  });
  for (const auto& [session, prompt] : t.prompts) {
    memory.prompts.push_back({std::string(session.view()), std::string(prompt.text.view()),
                              {s.paths[prompt.place.file], prompt.place.offset,
                               prompt.place.length}});
  }
  std::sort(memory.prompts.begin(), memory.prompts.end(),
            [](const auto& a, const auto& b) { return a.session < b.session; });
  for (const SharedText& session : t.sessions)
    memory.sessions.emplace_back(session.view());
  std::sort(memory.sessions.begin(), memory.sessions.end());
  memory.lines = t.lines;
  return memory;
}

void Scanner::resume(std::string_view path, const FileMemory& memory) {
  State& s = *state_;
  const SharedText file = s.pathText(path);
  s.offsets.insert_or_assign(file, memory.offset);
  State::FileTrack track;
  for (const auto& [digest, count] : memory.occurrences)
    track.occurrences.emplace(digest, count);
  for (const FileMemory::Prompt& prompt : memory.prompts) {
    const SharedText session = s.texts.intern(prompt.session);
    State::Prompt kept{s.texts.intern(prompt.text),
                       {s.pathNumber(prompt.place.path), prompt.place.offset,
                        prompt.place.length}};
    track.prompts.insert_or_assign(session, kept);
    s.lastPrompt.insert_or_assign(session, std::move(kept));
  }
  for (const std::string& session : memory.sessions)
    track.sessions.insert(s.texts.intern(session));
  track.lines = memory.lines;
  s.tracks.insert_or_assign(file, std::move(track));
}

void Scanner::useListing(LogFiles listing) {
  state_->handedListing = std::move(listing);
}

void Scanner::produced(std::span<const SharedText> keys) {
  std::vector<SharedText>& waiting = state_->producedElsewhere;
  waiting.insert(waiting.end(), keys.begin(), keys.end());
}

const std::vector<Scanner::ReadFile>& Scanner::lastRead() const {
  return state_->read;
}

void Scanner::releaseLastRead() {
  std::vector<ReadFile>().swap(state_->read);
  std::vector<State::Place>().swap(state_->places);
}

const LogFiles& Scanner::listed() const {
  return state_->files;
}

const std::string& Scanner::root() const {
  static const std::string none;
  return state_->roots.empty() ? none : state_->roots.front();
}

const std::vector<std::string>& Scanner::roots() const {
  return state_->roots;
}

namespace {

// A node-based map: one node per entry (next pointer and value) and the
// bucket array; its keys' texts are counted where they are kept.
template <typename Map>
size_t mapBytes(const Map& map) {
  size_t bytes = map.bucket_count() > 1 ? heapBlockBytes(map.bucket_count() * sizeof(void*)) : 0;
  for (const auto& entry : map)
    bytes += heapBlockBytes(sizeof(void*) + sizeof(entry));
  return bytes;
}

}  // namespace

Scanner::Memory Scanner::memory() const {
  const State& s = *state_;
  Memory m;
  m.readPositions = mapBytes(s.offsets);
  // Each path's own text, which the other maps of its file share: its block's
  // header, the text's header and the characters with their zero byte.
  for (const auto& [path, offset] : s.offsets)
    m.readPositions += heapBlockBytes(32 + path.size() + 1);
  m.keys = s.seen.memory();
  m.lastPrompts = mapBytes(s.lastPrompt);
  m.texts = s.texts.memory();
  return m;
}

}  // namespace zarnivel
