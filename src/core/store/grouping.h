#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/records/usage_record.h"
#include "core/store/bucket.h"
#include "core/store/settings.h"

// Totals per group of records, and the group rules the store owns. Everything
// here reads only its arguments, keeps nothing between calls and may run on any
// thread. No markup is ever applied.
namespace zarnivel::grouping {

// The group of records that no client rule matches.
inline constexpr std::string_view kUnassigned = "Unassigned";

// Hashes std::string keys and looks them up by view without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept;
};

// Running totals per key. Adding a record under the same key as the record
// before costs no lookup; a new key costs no allocation of its own (key texts
// are kept one after another in one buffer, totals in one array).
class BucketTable {
 public:
  void add(std::string_view key, const UsageRecord& record);
  // The number of the bucket for `key`, made empty when new; valid until take().
  // A new key's text is copied.
  size_t entryOf(std::string_view key) { return findOrInsert(key, false); }
  // The same for a key whose characters stay valid and unchanged until take():
  // a new key's text is not copied.
  size_t entryOfLasting(std::string_view key) { return findOrInsert(key, true); }
  // Adds `record` to bucket `entry`, a number from entryOf().
  void addTo(size_t entry, const UsageRecord& record) {
    Entry& e = entries_[entry];
    e.cost += record.cost;
    e.tokens += record.tokens;
    ++e.count;
  }
  // One bucket per key, highest cost first, equal costs by id in byte order;
  // only the first `limit` of them. Leaves the table empty.
  std::vector<Bucket> take(size_t limit = SIZE_MAX);

 private:
  struct Entry {
    size_t hash = 0;
    const char* lasting = nullptr;  // the key's text when not copied, else null
    size_t offset = 0;              // of the key's text in keys_ when copied
    size_t size = 0;
    double cost = 0;
    Tokens tokens;
    int64_t count = 0;
  };
  static constexpr size_t kNone = SIZE_MAX;

  std::string_view keyOf(const Entry& entry) const {
    return {entry.lasting ? entry.lasting : keys_.data() + entry.offset, entry.size};
  }
  size_t findOrInsert(std::string_view key, bool lasting);
  void grow();

  std::string keys_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // open addressing: 0 is empty, else entry index + 1
  size_t last_ = kNone;
};

// Groups `records` by `keyOf(record)`, which returns a text (or a view that stays
// valid until the next call of keyOf); the first `limit` buckets of the sorted list.
template <class KeyOf>
std::vector<Bucket> group(std::span<const UsageRecord> records, KeyOf&& keyOf,
                          size_t limit = SIZE_MAX) {
  BucketTable table;
  for (const UsageRecord& record : records)
    table.add(keyOf(record), record);
  return table.take(limit);
}

// The client of a project path: the `client` of the first rule with a non-empty
// `pathContains` that the path contains, both lower-cased with Unicode default
// case mapping; "Unassigned" when none does. Allocates nothing when both texts
// are ASCII. The view refers into `rules` or is static.
std::string_view clientOf(std::string_view project, const std::vector<ClientRule>& rules);

// clientOf() remembered per distinct project for the matcher's own lifetime,
// which is meant to be one grouping call. `rules` must outlive the matcher.
class ClientMatcher {
 public:
  explicit ClientMatcher(const std::vector<ClientRule>& rules) : rules_(rules) {}
  std::string_view client(std::string_view project);

 private:
  using Memo = std::unordered_map<std::string, std::string_view, TextHash, std::equal_to<>>;
  const std::vector<ClientRule>& rules_;
  Memo memo_;
  Memo::value_type* last_ = nullptr;
};

// The key of a record among the top prompts: its prompt, or "(no prompt text) · "
// and the last path component of its project when it has none.
std::string promptKey(const UsageRecord& record);

// Ready-made groupings: by short model name, by the project's own folder name,
// by client and by prompt key; each gives the first `limit` buckets. The key is
// worked out once per identity of the texts it comes from; records whose texts
// are equal by content always share a bucket, whatever their identities.
std::vector<Bucket> byModel(std::span<const UsageRecord> records, size_t limit = SIZE_MAX);
std::vector<Bucket> byProjectFolder(std::span<const UsageRecord> records, size_t limit = SIZE_MAX);
std::vector<Bucket> byClient(std::span<const UsageRecord> records,
                             const std::vector<ClientRule>& rules, size_t limit = SIZE_MAX);
std::vector<Bucket> byPromptKey(std::span<const UsageRecord> records, size_t limit = SIZE_MAX);

// The records' token counts priced at `model`'s list prices, summed in order;
// 0 when the model has no price. The records' own models and speed play no part.
double costIfModel(std::string_view model, std::span<const UsageRecord> records);

}  // namespace zarnivel::grouping
