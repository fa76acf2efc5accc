#include "core/history/usage_history.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "core/history/log_fingerprint.h"
#include "core/history/record_merge.h"
#include "core/scan/log_files.h"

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

void UsageHistory::load() {
  std::lock_guard lock(mutex_);
  readRecorded();
}

void UsageHistory::stage(std::span<const UsageRecord> scanned, const Scanner& scanner) {
  std::lock_guard lock(mutex_);
  for (const Scanner::ReadFile& file : scanner.lastRead()) {
    const std::optional<int64_t> fingerprint = logFingerprint(file.path, file.offset);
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
  struct stat st;
  // Records to keep make the ledger's folder; a file without any waits for it.
  const std::pair<uint64_t, uint64_t>* key = hashKey(!batch.records.empty());
  // A reading from the start after one staged before it, or a file that
  // cannot be told again: nothing is kept, and the file is read whole next time.
  if (!memory || memory->offset != file.offset || key == nullptr ||
      (joining && (file.fromStart || !batch.reading)) || ::stat(file.path.c_str(), &st) != 0) {
    batch.reading.reset();
    return;
  }
  LedgerBatch::Reading reading;
  reading.fromStart = joining ? batch.reading->fromStart : file.fromStart;
  KeptReading& kept = reading.memory;
  kept.offset = memory->offset;
  kept.inode = st.st_ino;
  kept.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  kept.size = static_cast<uint64_t>(st.st_size);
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
  for (size_t i = 0; i < file.records; ++i) {
    const std::optional<Scanner::PromptPlace> at = scanner.promptPlace(file.firstRecord + i);
    const UsageRecord& record = records[file.firstRecord + i];
    reading.places.push_back(at ? place(*at, record.prompt.view()) : KeptReading::kNoPlace);
  }
  for (const Scanner::ReadFile::Repeat& repeat : file.repeats)
    reading.repeats.push_back(repeat.key);
  batch.reading = std::move(reading);
}

std::optional<UsageHistory::Resumed> UsageHistory::resume(Scanner& scanner) {
  std::lock_guard lock(mutex_);
  if (!ledger_.open() || ledger_.readOnly()) return std::nullopt;
  const std::pair<uint64_t, uint64_t>* key = hashKey(false);
  if (key == nullptr) return std::nullopt;
  std::optional<LedgerFiles> files = ledger_.files();
  if (!files) return std::nullopt;
  keepRecorded(*files);
  std::optional<std::unordered_map<int64_t, KeptReading>> readings = ledger_.readings(*files);
  if (!readings || readings->empty()) return std::nullopt;

  LogFiles listed;
  if (!listed.list(scanner.roots())) return std::nullopt;
  // The kept readings of the listed files that still hold, in path order.
  std::vector<std::pair<std::string, const KeptReading*>> resumed;
  std::unordered_set<int64_t> used;
  for (size_t i = 0; i < listed.size(); ++i) {
    const std::string path(listed.path(i));
    auto file = files->live.find(path);
    if (file == files->live.end()) continue;
    auto reading = readings->find(file->second.id);
    if (reading == readings->end()) continue;
    const KeptReading& r = reading->second;
    struct stat st;
    if (r.offset != file->second.size || ::stat(path.c_str(), &st) != 0) continue;
    const auto size = static_cast<uint64_t>(st.st_size);
    const int64_t mtime =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (st.st_ino != r.inode || size < r.size || (size == r.size && mtime != r.mtimeNs)) continue;
    if (!file->second.fingerprint || logFingerprint(path, r.offset) != file->second.fingerprint)
      continue;
    resumed.emplace_back(path, &r);
    used.insert(file->second.id);
  }
  if (resumed.empty()) return std::nullopt;

  Resumed out;
  std::unordered_map<int64_t, uint32_t> fileOfRecord;
  for (uint32_t f = 0; f < resumed.size(); ++f) {
    out.files.push_back(resumed[f].first);
    for (const KeptReading::Key& k : resumed[f].second->keys) {
      auto [it, added] = fileOfRecord.emplace(k.record, f);
      if (!added && it->second != f) it->second = Resumed::kShared;
    }
    for (const std::string& session : resumed[f].second->sessions) {
      auto [it, added] = out.sessions.emplace(session, f);
      if (!added && it->second != f) it->second = Resumed::kShared;
    }
  }
  // A reading that no longer holds may have shaped those that do.
  for (const auto& [id, reading] : *readings) {
    if (used.count(id)) continue;
    for (const KeptReading::Key& k : reading.keys)
      if (fileOfRecord.count(k.record)) return std::nullopt;
    for (const std::string& session : reading.sessions)
      if (out.sessions.count(session)) return std::nullopt;
  }

  // Prompt texts, each place read once; one that reads otherwise is doubt.
  std::unordered_map<std::string, SharedText> texts;
  bool doubt = false;
  auto textAt = [&](const KeptReading::Place& place) -> SharedText {
    std::string id = place.path + '\0' + std::to_string(place.offset);
    auto found = texts.find(id);
    if (found != texts.end()) return found->second;
    std::optional<std::string> text = readPrompt(place, *key);
    if (!text) doubt = true;
    SharedText shared(text ? std::move(*text) : std::string());
    texts.emplace(std::move(id), shared);
    return shared;
  };
  std::unordered_map<int64_t, SharedText> promptOf;
  for (const auto& [path, reading] : resumed) {
    for (const KeptReading::Key& k : reading->keys) {
      if (k.place == KeptReading::kNoPlace || promptOf.count(k.record)) continue;
      promptOf.emplace(k.record, textAt(reading->places[k.place]));
    }
  }
  std::vector<Scanner::FileMemory> memories(resumed.size());
  for (size_t f = 0; f < resumed.size(); ++f) {
    const KeptReading& r = *resumed[f].second;
    Scanner::FileMemory& m = memories[f];
    m.offset = r.offset;
    m.occurrences = r.occurrences;
    m.sessions = r.sessions;
    m.lines = r.lines;
    for (const KeptReading::Prompt& prompt : r.prompts) {
      if (prompt.place == KeptReading::kNoPlace) continue;
      const KeptReading::Place& place = r.places[prompt.place];
      m.prompts.push_back({prompt.session, std::string(textAt(place).view()),
                           {place.path, place.offset, place.length}});
    }
  }
  if (doubt) return std::nullopt;

  std::optional<std::vector<LedgerRecord>> rows = ledger_.allRecords();
  if (!rows) return std::nullopt;
  int64_t lines = 0;
  for (const Scanner::FileMemory& m : memories)
    lines += m.lines;
  std::vector<std::string_view> heldKeys;
  for (LedgerRecord& row : *rows) {
    auto file = fileOfRecord.find(row.id);
    if (file == fileOfRecord.end()) {
      out.kept.push_back(std::move(row.record));
      continue;
    }
    auto prompt = promptOf.find(row.id);
    if (prompt != promptOf.end()) row.record.prompt = prompt->second;
    out.owners.emplace(std::string(row.record.key.view()),
                       Resumed::Owner{file->second, out.held.size()});
    out.held.push_back(std::move(row.record));
  }
  // Every kept key must have its row.
  if (out.held.size() != fileOfRecord.size()) return std::nullopt;
  for (size_t f = 0; f < resumed.size(); ++f)
    scanner.resume(resumed[f].first, memories[f]);
  heldKeys.reserve(out.held.size());
  for (const UsageRecord& record : out.held)
    heldKeys.push_back(record.key.view());
  scanner.produced(heldKeys);
  scanner.addDuplicateLines(lines - static_cast<int64_t>(out.held.size()));
  return out;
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
  for (const Scanner::ReadFile& file : scanner.lastRead()) {
    auto index = fileIndex.find(file.path);
    const uint32_t self = index != fileIndex.end() ? index->second : Resumed::kShared - 1;
    if (index != fileIndex.end() && file.fromStart) return false;
    for (const Scanner::ReadFile::Repeat& repeat : file.repeats) {
      auto owner = resumed.owners.find(repeat.key);
      if (owner == resumed.owners.end()) continue;  // a key of this scan
      if (owner->second.file != self) return false;
      raiseCounts(resumed.held[owner->second.record], {repeat.tokens, repeat.cost});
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
