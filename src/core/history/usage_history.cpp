#include "core/history/usage_history.h"

#include <algorithm>

#include "core/history/log_fingerprint.h"
#include "core/history/records_table.h"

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
    recorded_->emplace(path, Recorded{file.size, file.fingerprint});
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
    if (holds(file.path, file.offset, fingerprint)) {
      pending_.erase(file.path);  // all of it is in the ledger already
      continue;
    }
    LedgerBatch& batch = pending_[file.path];
    batch.path = file.path;
    batch.offset = file.offset;
    batch.fingerprint = fingerprint;
    const auto first = scanned.begin() + static_cast<std::ptrdiff_t>(file.firstRecord);
    batch.records.insert(batch.records.end(), first,
                         first + static_cast<std::ptrdiff_t>(file.records));
  }
  if (!recovered_) {
    const LogFiles& listed = scanner.listed();
    listing_.clear();
    listing_.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i)
      listing_.emplace_back(std::string(listed.path(i)), listed.size(i));
  }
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
    if (holds(path, batch.offset, batch.fingerprint)) continue;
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
    (*recorded_)[batch.path] = {batch.offset, batch.fingerprint};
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
