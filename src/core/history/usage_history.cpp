#include "core/history/usage_history.h"

#include <algorithm>

namespace zarnivel {

UsageHistory::UsageHistory(std::string ledgerPath, int busyTimeoutMs)
    : ledger_(std::move(ledgerPath), busyTimeoutMs) {}

bool UsageHistory::readRecorded() {
  if (!ledger_.open()) return false;
  if (recorded_ && recordedOpening_ == ledger_.openings()) return true;
  std::optional<LedgerFiles> files = ledger_.files();
  if (!files) return false;
  recorded_.emplace();
  for (const auto& [path, file] : files->live)
    recorded_->emplace(path, file.size);
  recordedOpening_ = ledger_.openings();
  return true;
}

void UsageHistory::load() {
  std::lock_guard lock(mutex_);
  readRecorded();
}

void UsageHistory::stage(std::span<const UsageRecord> scanned, const Scanner& scanner) {
  std::lock_guard lock(mutex_);
  for (const Scanner::ReadFile& file : scanner.lastRead()) {
    if (recorded_) {
      auto known = recorded_->find(file.path);
      if (known != recorded_->end() && known->second == file.offset) {
        pending_.erase(file.path);  // all of it is in the ledger already
        continue;
      }
    }
    LedgerBatch& batch = pending_[file.path];
    batch.path = file.path;
    batch.offset = file.offset;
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
  recorded_.emplace();
  for (const auto& [path, file] : files->live)
    recorded_->emplace(path, file.size);
  recordedOpening_ = ledger_.openings();

  std::vector<int64_t> lacking = std::move(files->retired);
  auto byPath = [](const std::pair<std::string, int64_t>& entry, const std::string& path) {
    return entry.first < path;
  };
  for (const auto& [path, file] : files->live) {
    auto listed = std::lower_bound(listing_.begin(), listing_.end(), path, byPath);
    const bool present = listed != listing_.end() && listed->first == path;
    const bool shrunk =
        present && listed->second >= 0 && static_cast<uint64_t>(listed->second) < file.size;
    if (!present || shrunk) lacking.push_back(file.id);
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
    auto known = recorded_->find(path);
    if (known != recorded_->end() && known->second == batch.offset) continue;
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
    (*recorded_)[batch.path] = batch.offset;
  return true;
}

void UsageHistory::close() {
  std::lock_guard lock(mutex_);
  ledger_.close();
}

size_t UsageHistory::staged() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& [path, batch] : pending_)
    count += batch.records.size();
  return count;
}

}  // namespace zarnivel
