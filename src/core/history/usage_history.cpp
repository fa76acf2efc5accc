#include "core/history/usage_history.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/history/key_migration.h"
#include "core/history/record_merge.h"
#include "core/history/records_table.h"
#include "core/platform/radix_sort.h"
#include "core/scan/log_files.h"
#include "core/scan/log_fingerprint.h"

namespace zarnivel {

UsageHistory::UsageHistory(std::string ledgerPath, int busyTimeoutMs)
    : ledger_(std::move(ledgerPath), busyTimeoutMs) {}

bool UsageHistory::readRecorded() {
  if (!ledger_.open()) {
    if (!ledger_.absent()) return false;
    // No ledger file yet: nothing is recorded.
    recorded_.emplace();
    recordedOpening_ = ledger_.openings();
    return true;
  }
  if (recorded_ && recordedOpening_ == ledger_.openings()) return true;
  std::optional<LedgerFiles> files = ledger_.files();
  if (!files) return false;
  keepRecorded(*files);
  return true;
}

void UsageHistory::keepRecorded(const LedgerFiles& files) {
  recorded_.emplace();
  for (const auto& [path, file] : files.live)
    recorded_->emplace(path, Recorded{file.size, file.fingerprint, file.reading && !rewriteReadings_});
  recordedOpening_ = ledger_.openings();
}

bool UsageHistory::holds(const std::string& path, uint64_t offset,
                         const std::optional<int64_t>& fingerprint) {
  if (!recorded_) return false;
  auto known = recorded_->find(path);
  if (known == recorded_->end() || known->second.size != offset) return false;
  // A file recorded before fingerprints were kept is taken at its size.
  return !known->second.fingerprint || known->second.fingerprint == fingerprint;
}

void UsageHistory::migrateKeys() {
  if (!keysMigrated_) keysMigrated_ = key_migration::run(ledger_);
}

void UsageHistory::load() {
  std::lock_guard lock(mutex_);
  migrateKeys();
  readRecorded();
}

void UsageHistory::stage(std::span<const UsageRecord> scanned, const Scanner& scanner) {
  std::lock_guard lock(mutex_);
  for (const Scanner::ReadFile& file : scanner.lastRead()) {
    const std::optional<int64_t> fingerprint = file.fingerprint;
    if (holds(file.path, file.offset, fingerprint) && (*recorded_)[file.path].reading &&
        !pending_.count(file.path)) {
      continue;  // all of it, and its reading, is in the ledger already
    }
    LedgerBatch& batch = pending_[file.path];
    const size_t first = batch.records.size();
    batch.path = file.path;
    batch.offset = file.offset;
    batch.fingerprint = fingerprint;
    const auto from = scanned.begin() + static_cast<std::ptrdiff_t>(file.firstRecord);
    batch.records.insert(batch.records.end(), from,
                         from + static_cast<std::ptrdiff_t>(file.records));
    stageReading(batch, file, scanner, first, scanned);
  }
  if (!recovered_) {
    const LogFiles& listed = scanner.listed();
    listing_.clear();
    listing_.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i)
      listing_.emplace_back(std::string(listed.path(i)), listed.size(i));
  }
}

const std::pair<uint64_t, uint64_t>* UsageHistory::hashKey(bool makeFolder) {
  if (!hashKey_ && (!hashKeyRead_ || makeFolder)) {
    hashKey_ = promptHashKey(ledger_.path(), makeFolder);
    hashKeyRead_ = true;
  }
  return hashKey_ ? &*hashKey_ : nullptr;
}

void UsageHistory::stageReading(LedgerBatch& batch, const Scanner::ReadFile& file,
                                const Scanner& scanner, size_t first,
                                std::span<const UsageRecord> records) {
  const bool joining = first > 0 || batch.reading.has_value();
  std::optional<Scanner::FileMemory> memory = scanner.memoryOf(file.path);
  // Records to keep make the ledger's folder; a file without any waits for it.
  const std::pair<uint64_t, uint64_t>* key = hashKey(!batch.records.empty());
  // The file as the scan listed it, as resume() will list it again (the
  // file's own, when the listing does not tell).
  auto told = [&scanner](const std::string& path, KeptReading& kept) {
    const LogFiles& listed = scanner.listed();
    size_t low = 0;
    size_t high = listed.size();
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (listed.path(middle) < path) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low < listed.size() && listed.path(low) == path && listed.inode(low) != 0 &&
        listed.size(low) >= 0) {
      kept.inode = listed.inode(low);
      kept.mtimeNs = listed.modified(low);
      kept.size = static_cast<uint64_t>(listed.size(low));
      return true;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    kept.inode = st.st_ino;
    kept.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    kept.size = static_cast<uint64_t>(st.st_size);
    return true;
  };
  LedgerBatch::Reading reading;
  KeptReading& kept = reading.memory;
  // A reading from the start after one staged before it, or a file that
  // cannot be told again: nothing is kept, and the file is read whole next time.
  if (!memory || memory->offset != file.offset || key == nullptr ||
      (joining && (file.fromStart || !batch.reading)) || !told(file.path, kept)) {
    batch.reading.reset();
    return;
  }
  reading.fromStart = joining ? batch.reading->fromStart : file.fromStart;
  kept.offset = memory->offset;
  kept.lines = memory->lines;
  kept.occurrences = std::move(memory->occurrences);
  kept.sessions = std::move(memory->sessions);
  std::unordered_map<std::string, uint32_t> placeOf;  // by path and offset
  auto place = [&](const Scanner::PromptPlace& at, std::string_view text) {
    std::string id = at.path;
    id += '\0';
    id += std::to_string(at.offset);
    auto [it, added] = placeOf.emplace(std::move(id), static_cast<uint32_t>(kept.places.size()));
    if (added) kept.places.push_back({at.path, at.offset, at.length, promptHash(text, *key)});
    return it->second;
  };
  for (const Scanner::FileMemory::Prompt& prompt : memory->prompts)
    kept.prompts.push_back({prompt.session, place(prompt.place, prompt.text)});
  // The places of records staged before, then this scan's.
  if (joining) {
    const LedgerBatch::Reading& before = *batch.reading;
    for (const uint32_t p : before.places) {
      if (p == KeptReading::kNoPlace) {
        reading.places.push_back(p);
        continue;
      }
      const KeptReading::Place& at = before.memory.places[p];
      const auto index = placeOf.find(at.path + '\0' + std::to_string(at.offset));
      if (index != placeOf.end()) {
        reading.places.push_back(index->second);
      } else {
        placeOf.emplace(at.path + '\0' + std::to_string(at.offset),
                        static_cast<uint32_t>(kept.places.size()));
        reading.places.push_back(static_cast<uint32_t>(kept.places.size()));
        kept.places.push_back(at);
      }
    }
    reading.repeats = before.repeats;
  }
  // Neighbouring records mostly share their prompt: the last place is tried first.
  std::optional<Scanner::PromptPlace> last;
  uint32_t lastIndex = KeptReading::kNoPlace;
  for (size_t i = 0; i < file.records; ++i) {
    std::optional<Scanner::PromptPlace> at = scanner.promptPlace(file.firstRecord + i);
    const UsageRecord& record = records[file.firstRecord + i];
    if (at && last && at->offset == last->offset && at->path == last->path) {
      reading.places.push_back(lastIndex);
      continue;
    }
    lastIndex = at ? place(*at, record.prompt.view()) : KeptReading::kNoPlace;
    last = std::move(at);
    reading.places.push_back(lastIndex);
  }
  for (const Scanner::ReadFile::Repeat& repeat : file.repeats)
    reading.repeats.push_back(repeat.key);
  batch.reading = std::move(reading);
}

std::optional<UsageHistory::Fitting> UsageHistory::fittingReading(
    const LogFiles& listed, size_t i, const LedgerFiles& files,
    const std::unordered_map<int64_t, KeptReading>& readings) {
  const std::string path(listed.path(i));
  auto file = files.live.find(path);
  if (file == files.live.end()) return std::nullopt;
  auto reading = readings.find(file->second.id);
  if (reading == readings.end()) return std::nullopt;
  const KeptReading& r = reading->second;
  if (r.offset != file->second.size || !file->second.fingerprint) return std::nullopt;
  // The listing's size, inode and modification time, or the file's own.
  uint64_t inode = listed.inode(i);
  int64_t mtime = listed.modified(i);
  int64_t bytes = listed.size(i);
  if (inode == 0 || bytes < 0) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    inode = st.st_ino;
    bytes = st.st_size;
    mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  const auto size = static_cast<uint64_t>(bytes);
  if (inode != r.inode || size < r.size) return std::nullopt;
  // A file whose inode, size and modification time are those kept was not
  // written since; one written since must still begin with what was read.
  const bool untouched = size == r.size && mtime == r.mtimeNs;
  if (!untouched && logFingerprint(path, r.offset) != file->second.fingerprint)
    return std::nullopt;
  return Fitting{&r, file->second.id, size > r.offset};
}

std::optional<std::vector<UsageRecord>> UsageHistory::recentIfUntouched(
    const std::vector<std::string>& roots, Instant since, Instant before) {
  std::lock_guard lock(mutex_);
  migrateKeys();
  if (!ledger_.open() || ledger_.readOnly() || hashKey(false) == nullptr) return std::nullopt;
  std::optional<LedgerFiles> files = ledger_.files();
  if (!files) return std::nullopt;
  // Where each reading stopped is all a log is checked against; the rest of
  // the readings is read only when some reading is no longer a listed log's.
  std::optional<std::unordered_map<int64_t, KeptReading>> heads = ledger_.readings(*files, true);
  if (!heads || heads->empty()) return std::nullopt;
  LogFiles listed;
  if (!listed.list(roots)) return std::nullopt;
  // Every listed log must be the file of its kept reading, not grown since.
  std::unordered_set<int64_t> used;
  for (size_t i = 0; i < listed.size(); ++i) {
    std::optional<Fitting> fit = fittingReading(listed, i, *files, *heads);
    if (!fit || fit->grew) return std::nullopt;
    used.insert(fit->file);
  }
  if (used.size() < heads->size()) {
    // As for resume(): a reading that no longer holds must not have shaped
    // those that do.
    std::optional<std::unordered_map<int64_t, KeptReading>> readings = ledger_.readings(*files);
    if (!readings) return std::nullopt;
    std::vector<int64_t> rows;
    std::unordered_set<std::string_view> sessions;
    for (const int64_t id : used) {
      auto fit = readings->find(id);
      if (fit == readings->end()) return std::nullopt;  // its bytes are damaged
      for (const KeptReading::Key& k : fit->second.keys)
        rows.push_back(k.record);
      for (const std::string& session : fit->second.sessions)
        sessions.insert(session);
    }
    std::sort(rows.begin(), rows.end());
    for (const auto& [id, reading] : *readings) {
      if (used.count(id)) continue;
      for (const KeptReading::Key& k : reading.keys)
        if (std::binary_search(rows.begin(), rows.end(), k.record)) return std::nullopt;
      for (const std::string& session : reading.sessions)
        if (sessions.count(session)) return std::nullopt;
    }
  }
  keepRecorded(*files);
  return ledger_.recordsSince(since, before);
}

std::optional<UsageHistory::Resumed> UsageHistory::resume(Scanner& scanner, How how) {
  std::lock_guard lock(mutex_);
  // Before anything is read from the ledger: its records count as re-keyed.
  migrateKeys();
  if (!ledger_.open() || ledger_.readOnly()) return std::nullopt;
  const std::pair<uint64_t, uint64_t>* key = hashKey(false);
  if (key == nullptr) return std::nullopt;
  // Soon, the logs are listed while the ledger's files and readings are read.
  LogFiles listed;
  auto list = [&listed, &scanner] { return listed.list(scanner.roots()); };
  std::future<bool> listing = std::async(
      how == How::Soon ? std::launch::async : std::launch::deferred, list);
  std::optional<LedgerFiles> files = ledger_.files();
  std::optional<std::unordered_map<int64_t, KeptReading>> readings;
  if (files) {
    keepRecorded(*files);
    readings = ledger_.readings(*files);
  }
  const bool wasListed = listing.get();
  if (!readings || readings->empty() || !wasListed) return std::nullopt;
  // The kept readings of the listed files that still hold, in path order,
  // and whether the file grew since.
  struct Fit {
    std::string path;
    const KeptReading* reading;
    bool grew;
  };
  std::vector<Fit> resumed;
  std::unordered_set<int64_t> used;
  for (size_t i = 0; i < listed.size(); ++i) {
    std::optional<Fitting> fit = fittingReading(listed, i, *files, *readings);
    if (!fit) continue;
    resumed.push_back({std::string(listed.path(i)), fit->reading, fit->grew});
    used.insert(fit->file);
  }
  if (resumed.empty()) return std::nullopt;

  Resumed out;
  // Every key of the resumed readings: its row, file (or kShared) and the
  // prompt place of the first file that gave it, sorted by row.
  struct Held {
    int64_t record;
    uint32_t file;
    uint32_t origin;
    uint32_t place;
  };
  std::vector<Held> held;
  std::vector<std::vector<uint32_t>> placeIndex(resumed.size());  // per reading: into out.places
  for (uint32_t f = 0; f < resumed.size(); ++f) {
    const KeptReading& r = *resumed[f].reading;
    out.files.push_back(resumed[f].path);
    placeIndex[f].assign(r.places.size(), KeptReading::kNoPlace);
    for (const KeptReading::Key& k : r.keys) {
      uint32_t place = KeptReading::kNoPlace;
      if (k.place != KeptReading::kNoPlace) {
        uint32_t& index = placeIndex[f][k.place];
        if (index == KeptReading::kNoPlace) {
          index = static_cast<uint32_t>(out.places.size());
          out.places.push_back(r.places[k.place]);
        }
        place = index;
      }
      held.push_back({k.record, f, f, place});
    }
    for (const std::string& session : r.sessions) {
      auto [it, added] = out.sessions.emplace(session, f);
      if (!added && it->second != f) it->second = Resumed::kShared;
    }
  }
  // By row, and for one row in the readings' order (each reading holds a row
  // once, and `held` is in that order): a stable sort by row id, its sign bit
  // flipped so that the bits order as the ids do.
  radixSort(held, [](const Held& h) {
    return static_cast<uint64_t>(h.record) ^ (uint64_t{1} << 63);
  });
  {
    size_t kept = 0;
    for (size_t i = 0; i < held.size(); ++i) {
      if (kept > 0 && held[kept - 1].record == held[i].record) {
        Held& first = held[kept - 1];
        if (first.file != held[i].file) first.file = Resumed::kShared;
        if (first.place == KeptReading::kNoPlace) first.place = held[i].place;
        continue;
      }
      held[kept++] = held[i];
    }
    held.resize(kept);
  }
  auto heldRecord = [&](int64_t record) {
    auto it = std::lower_bound(held.begin(), held.end(), record,
                               [](const Held& h, int64_t r) { return h.record < r; });
    return it != held.end() && it->record == record ? &*it : nullptr;
  };
  // A reading that no longer holds may have shaped those that do.
  for (const auto& [id, reading] : *readings) {
    if (used.count(id)) continue;
    for (const KeptReading::Key& k : reading.keys)
      if (heldRecord(k.record)) return std::nullopt;
    for (const std::string& session : reading.sessions)
      if (out.sessions.count(session)) return std::nullopt;
  }

  // The last prompts of files that grew, each place read once: the new
  // lines of their sessions take them. One that reads otherwise is doubt.
  std::unordered_map<std::string, std::string> texts;
  std::vector<Scanner::FileMemory> memories(resumed.size());
  int64_t lines = 0;
  for (size_t f = 0; f < resumed.size(); ++f) {
    const KeptReading& r = *resumed[f].reading;
    Scanner::FileMemory& m = memories[f];
    m.offset = r.offset;
    m.lines = r.lines;
    lines += r.lines;
    out.thin.push_back(!resumed[f].grew);
    if (!resumed[f].grew) continue;  // no line will be read after its memory
    m.occurrences = r.occurrences;
    m.sessions = r.sessions;
    for (const KeptReading::Prompt& prompt : r.prompts) {
      if (prompt.place == KeptReading::kNoPlace) continue;
      const KeptReading::Place& place = r.places[prompt.place];
      const std::string id = place.path + '\0' + std::to_string(place.offset);
      auto found = texts.find(id);
      if (found == texts.end()) {
        std::optional<std::string> text = readPrompt(place, *key);
        if (!text) return std::nullopt;
        found = texts.emplace(id, std::move(*text)).first;
      }
      m.prompts.push_back({prompt.session, found->second, {place.path, place.offset, place.length}});
    }
  }

  std::optional<std::vector<LedgerRecord>> rows = ledger_.allRecords(how == How::Soon);
  if (!rows) return std::nullopt;
  out.held.reserve(held.size());
  out.promptOf.reserve(held.size());
  out.fileOf.reserve(held.size());
  out.originOf.reserve(held.size());
  // The rows come in the order of their ids as a rule: the next held record
  // is tried before a search.
  size_t next = 0;
  for (LedgerRecord& row : *rows) {
    const Held* h = nullptr;
    if (next < held.size() && held[next].record == row.id) {
      h = &held[next++];
    } else if (next < held.size() && held[next].record < row.id) {
      h = heldRecord(row.id);
      if (h != nullptr) next = static_cast<size_t>(h - held.data()) + 1;
    } else {
      h = heldRecord(row.id);
    }
    if (h == nullptr) {
      out.kept.push_back(std::move(row.record));
      continue;
    }
    out.promptOf.push_back(h->place);
    out.fileOf.push_back(h->file);
    out.originOf.push_back(h->origin);
    out.held.push_back(std::move(row.record));
  }
  // Every kept key must have its row.
  if (out.held.size() != held.size()) return std::nullopt;
  out.hashKey = *key;
  for (size_t f = 0; f < resumed.size(); ++f)
    scanner.resume(resumed[f].path, memories[f]);
  scanner.useListing(std::move(listed));
  std::vector<SharedText> heldKeys;
  heldKeys.reserve(out.held.size());
  for (const UsageRecord& record : out.held)
    heldKeys.push_back(record.key);
  scanner.produced(heldKeys);
  scanner.addDuplicateLines(lines - static_cast<int64_t>(out.held.size()));
  return out;
}

bool UsageHistory::readPrompts(Resumed& resumed, Instant since, How how) {
  // The places wanted, by log and offset, so each log is opened once. Of the
  // places whose texts hash alike (a prompt copied into the log of a resumed
  // session), one is read for all: `readFor` names it.
  std::vector<uint32_t> wanted;
  std::vector<uint32_t> readFor(resumed.places.size(), KeptReading::kNoPlace);
  std::unordered_map<uint64_t, uint32_t> byHash;
  for (size_t i = 0; i < resumed.held.size(); ++i) {
    const uint32_t p = resumed.promptOf[i];
    if (p == KeptReading::kNoPlace || resumed.held[i].date < since ||
        readFor[p] != KeptReading::kNoPlace) {
      continue;
    }
    const auto [first, added] = byHash.emplace(resumed.places[p].hash, p);
    readFor[p] = first->second;
    if (added) wanted.push_back(p);
  }
  std::sort(wanted.begin(), wanted.end(), [&](uint32_t a, uint32_t b) {
    const KeptReading::Place& x = resumed.places[a];
    const KeptReading::Place& y = resumed.places[b];
    return std::tie(x.path, x.offset) < std::tie(y.path, y.offset);
  });
  // The wanted places of each log, [begin, end) in `wanted`.
  std::vector<std::pair<size_t, size_t>> logs;
  for (size_t i = 0; i < wanted.size();) {
    size_t j = i;
    const std::string& path = resumed.places[wanted[i]].path;
    while (j < wanted.size() && resumed.places[wanted[j]].path == path)
      ++j;
    logs.emplace_back(i, j);
    i = j;
  }
  // Soon, many logs are read by a few threads, each taking the next log.
  std::vector<SharedText> texts(resumed.places.size());
  std::atomic<size_t> nextLog{0};
  std::atomic<bool> failed{false};
  auto readLogs = [&] {
    while (!failed) {
      const size_t log = nextLog++;
      if (log >= logs.size()) return;
      const auto [i, j] = logs[log];
      std::vector<const KeptReading::Place*> places;
      for (size_t k = i; k < j; ++k)
        places.push_back(&resumed.places[wanted[k]]);
      std::optional<std::vector<std::string>> got =
          readPromptsOf(resumed.places[wanted[i]].path, places, resumed.hashKey);
      if (!got) {
        failed = true;
        return;
      }
      for (size_t k = i; k < j; ++k)
        texts[wanted[k]] = SharedText(std::move((*got)[k - i]));
    }
  };
  constexpr size_t kLogsPerThread = 64;
  const size_t helpers =
      how == How::Thrifty ? 0
                          : std::min<size_t>({3, logs.size() / kLogsPerThread,
                                              std::thread::hardware_concurrency()});
  std::vector<std::thread> threads;
  for (size_t t = 0; t < helpers; ++t)
    threads.emplace_back(readLogs);
  readLogs();
  for (std::thread& thread : threads)
    thread.join();
  if (failed) return false;
  for (size_t i = 0; i < resumed.held.size(); ++i) {
    const uint32_t p = resumed.promptOf[i];
    if (p != KeptReading::kNoPlace && readFor[p] != KeptReading::kNoPlace)
      resumed.held[i].prompt = texts[readFor[p]];
  }
  return true;
}

void UsageHistory::rewriteReadings() {
  std::lock_guard lock(mutex_);
  rewriteReadings_ = true;
  if (recorded_) {
    for (auto& [path, recorded] : *recorded_)
      recorded.reading = false;
  }
}

bool UsageHistory::confirm(Resumed& resumed, const Scanner& scanner) {
  if (!confirmed(resumed, scanner)) return false;
  std::lock_guard lock(mutex_);
  recovered_ = true;  // the kept records are resumed.kept
  std::vector<std::pair<std::string, int64_t>>().swap(listing_);
  return true;
}

bool UsageHistory::confirmed(Resumed& resumed, const Scanner& scanner) {
  std::unordered_map<std::string_view, uint32_t> fileIndex;
  for (uint32_t f = 0; f < resumed.files.size(); ++f)
    fileIndex.emplace(resumed.files[f], f);
  // The held records by key, made when a line repeats a key.
  std::unordered_map<std::string_view, size_t> heldByKey;
  for (const Scanner::ReadFile& file : scanner.lastRead()) {
    auto index = fileIndex.find(file.path);
    const uint32_t self = index != fileIndex.end() ? index->second : Resumed::kShared - 1;
    if (index != fileIndex.end() && (file.fromStart || resumed.thin[index->second])) return false;
    if (!file.repeats.empty() && heldByKey.empty()) {
      for (size_t i = 0; i < resumed.held.size(); ++i)
        heldByKey.emplace(resumed.held[i].key.view(), i);
    }
    for (const Scanner::ReadFile::Repeat& repeat : file.repeats) {
      auto held = heldByKey.find(repeat.key);
      if (held == heldByKey.end()) continue;  // a key of this scan
      if (resumed.fileOf[held->second] != self) return false;
      raiseCounts(resumed.held[held->second], {repeat.tokens, repeat.cost});
    }
    const std::optional<Scanner::FileMemory> memory = scanner.memoryOf(file.path);
    if (!memory) continue;
    for (const std::string& session : memory->sessions) {
      auto owner = resumed.sessions.find(session);
      if (owner != resumed.sessions.end() && owner->second != self) return false;
    }
  }
  return true;
}

std::vector<UsageRecord> UsageHistory::recover() {
  std::lock_guard lock(mutex_);
  if (recovered_) return {};
  std::optional<LedgerFiles> files = ledger_.files();
  if (!files) return {};
  keepRecorded(*files);

  std::vector<int64_t> lacking = std::move(files->retired);
  auto byPath = [](const std::pair<std::string, int64_t>& entry, const std::string& path) {
    return entry.first < path;
  };
  for (const auto& [path, file] : files->live) {
    // Other computers' records come through the share import, which knows
    // them for another computer's.
    if (std::string_view(path).starts_with(records_table::kSharedFilePrefix)) continue;
    auto listed = std::lower_bound(listing_.begin(), listing_.end(), path, byPath);
    const bool present = listed != listing_.end() && listed->first == path;
    bool rewritten = false;
    if (present && listed->second >= 0) {
      const auto size = static_cast<uint64_t>(listed->second);
      // Without a fingerprint only a change of size can be seen: the records
      // are read whenever the file is not as recorded.
      rewritten = file.fingerprint ? logFingerprint(path, file.size) != file.fingerprint
                                   : size != file.size;
    }
    if (!present || rewritten) lacking.push_back(file.id);
  }
  std::sort(lacking.begin(), lacking.end());
  std::optional<std::vector<UsageRecord>> records = ledger_.records(lacking);
  if (!records) return {};
  recovered_ = true;
  std::vector<std::pair<std::string, int64_t>>().swap(listing_);
  return std::move(*records);
}

bool UsageHistory::write() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return true;
  if (!readRecorded()) return false;
  // Another process, or an earlier run, may have written some files already.
  std::vector<LedgerBatch> batches;
  for (auto& [path, batch] : pending_) {
    if (holds(path, batch.offset, batch.fingerprint) &&
        (!batch.reading || (*recorded_)[path].reading)) {
      continue;
    }
    batches.push_back(std::move(batch));
  }
  pending_.clear();
  if (batches.empty()) return true;
  if (!ledger_.write(batches)) {
    for (LedgerBatch& batch : batches) {
      std::string path = batch.path;
      pending_.emplace(std::move(path), std::move(batch));
    }
    return false;
  }
  for (const LedgerBatch& batch : batches)
    (*recorded_)[batch.path] = {batch.offset, batch.fingerprint, batch.reading.has_value()};
  return true;
}

bool UsageHistory::makeLedger() {
  std::lock_guard lock(mutex_);
  return ledger_.create();
}

void UsageHistory::close() {
  std::lock_guard lock(mutex_);
  ledger_.close();
}

std::vector<std::string> UsageHistory::takeSetAside() {
  std::lock_guard lock(mutex_);
  return ledger_.takeSetAside();
}

std::string UsageHistory::problem() const {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return {};
  return ledger_.problem().empty() ? "not available now" : ledger_.problem();
}

size_t UsageHistory::staged() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& [path, batch] : pending_)
    count += batch.records.size();
  return count;
}

}  // namespace zarnivel
