/*
 * Folds records kept by the usage ledger into the store's date-sorted list, one record per key.
 * joinKept looks each held record up in a key index of the kept ones: a match raises the held
 * counts, and unmatched kept records are merged in by date. replaceKept runs before fresh records
 * join. It drops each held record whose key is both in `keptKeys` and among the fresh ones, and
 * can pass that record's counts to the fresh one. It then removes those keys from `keptKeys`.
 */
#include "core/store/kept_records.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/history/record_merge.h"
#include "core/store/merge_records.h"

namespace zarnivel {

namespace {

Counts countsOf(const UsageRecord& record) {
  return {record.tokens, record.cost};
}

}  // namespace

std::vector<std::string> joinKept(std::vector<UsageRecord>& records, std::vector<UsageRecord> kept,
                                  bool& changed,
                                  const std::function<bool(const UsageRecord& held)>& mayRaise) {
  changed = false;
  std::vector<std::string> added;
  if (kept.empty()) return added;
  // Index the few kept records, then look every held record up once.
  std::unordered_map<std::string_view, size_t> byKey;
  byKey.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i)
    byKey.emplace(std::string_view(kept[i].key), i);
  std::vector<bool> held(kept.size(), false);
  for (UsageRecord& record : records) {
    auto found = byKey.find(std::string_view(record.key));
    if (found == byKey.end()) continue;
    held[found->second] = true;
    // The kept record counts as held even when `mayRaise` refuses, so it is neither raised into
    // nor added.
    if (mayRaise && !mayRaise(record)) continue;
    if (raiseCounts(record, countsOf(kept[found->second]))) changed = true;
  }
  std::vector<UsageRecord> joining;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (held[i]) continue;
    added.emplace_back(std::string_view(kept[i].key));
    joining.push_back(std::move(kept[i]));
  }
  if (!joining.empty()) {
    // Ledger rows come in no particular order: the key keeps equal dates
    // in the same order every time.
    std::sort(joining.begin(), joining.end(), [](const UsageRecord& a, const UsageRecord& b) {
      if (a.date != b.date) return a.date < b.date;
      return std::string_view(a.key) < std::string_view(b.key);
    });
    mergeByDate(records, std::move(joining));
    changed = true;
  }
  return added;
}

void replaceKept(std::vector<UsageRecord>& records, std::vector<UsageRecord>& fresh,
                 std::unordered_set<std::string>& keptKeys, bool raise) {
  if (keptKeys.empty()) return;
  std::unordered_map<std::string_view, size_t> replacing;
  for (size_t i = 0; i < fresh.size(); ++i) {
    // Only fresh records whose key is already kept are indexed; any other fresh record leaves
    // `records` untouched.
    if (keptKeys.count(std::string(std::string_view(fresh[i].key))) != 0) {
      replacing.emplace(std::string_view(fresh[i].key), i);
    }
  }
  if (replacing.empty()) return;
  std::erase_if(records, [&](const UsageRecord& record) {
    auto found = replacing.find(std::string_view(record.key));
    if (found == replacing.end()) return false;
    // With `raise`, the fresh record takes the larger counts before the kept one is erased. If
    // several held records share the key, each one raises it.
    if (raise) raiseCounts(fresh[found->second], countsOf(record));
    return true;
  });
  // The views still point into `fresh`, which is unchanged, so erasing by them here is valid.
  for (const auto& [key, index] : replacing)
    keptKeys.erase(std::string(key));
}

}  // namespace zarnivel
