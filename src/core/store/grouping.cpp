#include "core/store/grouping.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "core/platform/unicode.h"
#include "core/pricing/pricing.h"
#include "core/store/store.h"

namespace zarnivel::grouping {

namespace {

constexpr std::string_view kNoPromptText = "(no prompt text) · ";

}  // namespace

size_t TextHash::operator()(std::string_view text) const noexcept {
  return std::hash<std::string_view>{}(text);
}

void BucketTable::add(std::string_view key, const UsageRecord& record) {
  if (last_ == kNone || keyOf(entries_[last_]) != key) last_ = findOrInsert(key, false);
  addTo(last_, record);
}

size_t BucketTable::findOrInsert(std::string_view key, bool lasting) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const size_t hash = TextHash{}(key);
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t taken = slots_[slot];
    if (taken == 0) {
      if (lasting) {
        entries_.push_back({hash, key.data(), 0, key.size(), 0, {}, 0});
      } else {
        entries_.push_back({hash, nullptr, keys_.size(), key.size(), 0, {}, 0});
        keys_.append(key);
      }
      slots_[slot] = static_cast<uint32_t>(entries_.size());
      return entries_.size() - 1;
    }
    const Entry& entry = entries_[taken - 1];
    if (entry.hash == hash && keyOf(entry) == key) return taken - 1;
  }
}

void BucketTable::grow() {
  slots_.assign(std::max<size_t>(16, slots_.size() * 2), 0);
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t slot = entries_[i].hash & mask;
    while (slots_[slot] != 0)
      slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

std::vector<Bucket> BucketTable::take(size_t limit) {
  // Orders entry numbers and builds buckets only for those kept.
  std::vector<uint32_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<uint32_t>(i);
  auto higher = [this](uint32_t a, uint32_t b) {
    const Entry& x = entries_[a];
    const Entry& y = entries_[b];
    if (x.cost != y.cost) return x.cost > y.cost;
    return keyOf(x) < keyOf(y);
  };
  const size_t kept = std::min(limit, order.size());
  if (kept < order.size()) {
    std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(kept), order.end(),
                      higher);
  } else {
    std::sort(order.begin(), order.end(), higher);
  }
  std::vector<Bucket> buckets;
  buckets.reserve(kept);
  for (size_t i = 0; i < kept; ++i) {
    const Entry& entry = entries_[order[i]];
    buckets.push_back({std::string(keyOf(entry)), entry.cost, entry.tokens, entry.count});
  }
  keys_.clear();
  entries_.clear();
  slots_.clear();
  last_ = kNone;
  return buckets;
}

namespace {

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool containsAsciiIgnoringCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < part.size() && asciiLower(text[i + j]) == asciiLower(part[j]))
      ++j;
    if (j == part.size()) return true;
  }
  return false;
}

// A project path tested against rule texts. Lower-casing ASCII only maps A-Z,
// so two ASCII texts are compared in place; any other text is lower-cased with
// the full Unicode mapping (which may turn a non-ASCII letter into an ASCII one,
// the Kelvin sign into k for example), the path at most once.
class ProjectText {
 public:
  explicit ProjectText(std::string_view project) : project_(project), ascii_(isAscii(project)) {}

  bool contains(std::string_view pathContains) {
    if (ascii_ && isAscii(pathContains)) return containsAsciiIgnoringCase(project_, pathContains);
    if (!lowered_) lowered_ = unicode::toLower(project_);
    return lowered_->find(unicode::toLower(pathContains)) != std::string::npos;
  }

 private:
  std::string_view project_;
  bool ascii_;
  std::optional<std::string> lowered_;
};

}  // namespace

std::string_view clientOf(std::string_view project, const std::vector<ClientRule>& rules) {
  ProjectText text(project);
  for (const ClientRule& rule : rules) {
    if (!rule.pathContains.empty() && text.contains(rule.pathContains)) return rule.client;
  }
  return kUnassigned;
}

std::string_view ClientMatcher::client(std::string_view project) {
  if (!last_ || last_->first != project) {
    auto found = memo_.find(project);
    if (found == memo_.end())
      found = memo_.emplace(std::string(project), clientOf(project, rules_)).first;
    last_ = &*found;
  }
  return last_->second;
}

namespace {

// Numbers by text identity: open addressing, linear probing. Identities are
// never null, so a null slot is empty.
class IdentityMap {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The number stored for `id`, or kNone.
  uint32_t find(const void* id) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = slotOf(id, mask);; i = (i + 1) & mask) {
      if (slots_[i].id == id) return slots_[i].value;
      if (slots_[i].id == nullptr) return kNone;
    }
  }
  // `id` must not be stored yet.
  void insert(const void* id, uint32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(id, value);
    ++size_;
  }

 private:
  struct Slot {
    const void* id = nullptr;
    uint32_t value = 0;
  };

  static size_t slotOf(const void* id, size_t mask) {
    uint64_t h = reinterpret_cast<uintptr_t>(id) * 0x9e3779b97f4a7c15ULL;
    return static_cast<size_t>(h ^ (h >> 32)) & mask;
  }
  void place(const void* id, uint32_t value) {
    const size_t mask = slots_.size() - 1;
    size_t i = slotOf(id, mask);
    while (slots_[i].id != nullptr)
      i = (i + 1) & mask;
    slots_[i] = {id, value};
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
    for (const Slot& slot : old)
      if (slot.id != nullptr) place(slot.id, slot.value);
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

// Like group(), for a key that depends only on one shared text of the record
// and whose characters stay valid for the whole call (they belong to the
// records or outlive the call). The key is worked out and looked up once per
// identity of that text, and its bucket remembered for the identity; texts of
// equal content but different identities still meet in one bucket, since
// buckets are found by content.
template <class KeyOf>
std::vector<Bucket> groupByText(std::span<const UsageRecord> records,
                                SharedText UsageRecord::*field, KeyOf&& keyOf, size_t limit) {
  BucketTable table;
  IdentityMap entries;
  const void* lastId = nullptr;
  uint32_t entry = 0;
  for (const UsageRecord& record : records) {
    const void* id = (record.*field).identity();
    if (id != lastId) {
      entry = entries.find(id);
      if (entry == IdentityMap::kNone) {
        entry = static_cast<uint32_t>(table.entryOfLasting(keyOf(record)));
        entries.insert(id, entry);
      }
      lastId = id;
    }
    table.addTo(entry, record);
  }
  return table.take(limit);
}

}  // namespace

std::string promptKey(const UsageRecord& record) {
  if (!record.prompt.empty()) return record.prompt;
  std::string key(kNoPromptText);
  key += lastPathComponent(record.project);
  return key;
}

std::vector<Bucket> byModel(std::span<const UsageRecord> records, size_t limit) {
  // shortName allocates, so it is computed once per distinct model identifier.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> names;
  return groupByText(
      records, &UsageRecord::model,
      [&](const UsageRecord& r) -> std::string_view {
        auto found = names.find(r.model.view());
        if (found == names.end()) found = names.emplace(r.model, Pricing::shortName(r.model)).first;
        return found->second;
      },
      limit);
}

std::vector<Bucket> byProjectFolder(std::span<const UsageRecord> records, size_t limit) {
  return groupByText(
      records, &UsageRecord::project,
      [](const UsageRecord& r) { return lastPathComponent(r.project); }, limit);
}

std::vector<Bucket> byClient(std::span<const UsageRecord> records,
                             const std::vector<ClientRule>& rules, size_t limit) {
  ClientMatcher matcher(rules);
  return groupByText(
      records, &UsageRecord::project,
      [&](const UsageRecord& r) { return matcher.client(r.project); }, limit);
}

std::vector<Bucket> byPromptKey(std::span<const UsageRecord> records, size_t limit) {
  // The key is the prompt, or made from the project when the prompt is empty:
  // a prompt identity maps to its bucket or to kFromProject, a project
  // identity (of records without a prompt) to its bucket.
  constexpr uint32_t kFromProject = IdentityMap::kNone - 1;
  BucketTable table;
  IdentityMap byPrompt;
  IdentityMap byProject;
  std::string scratch(kNoPromptText);
  const void* lastPrompt = nullptr;
  uint32_t promptEntry = 0;
  // A prompt's text is read the first time its identity is met, from its own
  // heap blocks; asking for it ahead overlaps those reads. The text header
  // comes first, its characters once the header is at hand.
  constexpr size_t kAhead = 8;
  const size_t n = records.size();
  for (size_t i = 0; i < n; ++i) {
    const UsageRecord& record = records[i];
    if (i + 2 * kAhead < n) __builtin_prefetch(records[i + 2 * kAhead].prompt.identity());
    if (i + kAhead < n) __builtin_prefetch(records[i + kAhead].prompt.data());
    const void* id = record.prompt.identity();
    if (id != lastPrompt) {
      promptEntry = byPrompt.find(id);
      if (promptEntry == IdentityMap::kNone) {
        promptEntry = record.prompt.empty()
                          ? kFromProject
                          : static_cast<uint32_t>(table.entryOfLasting(record.prompt));
        byPrompt.insert(id, promptEntry);
      }
      lastPrompt = id;
    }
    uint32_t entry = promptEntry;
    if (entry == kFromProject) {
      const void* project = record.project.identity();
      entry = byProject.find(project);
      if (entry == IdentityMap::kNone) {
        scratch.resize(kNoPromptText.size());
        scratch += lastPathComponent(record.project);
        entry = static_cast<uint32_t>(table.entryOf(scratch));
        byProject.insert(project, entry);
      }
    }
    table.addTo(entry, record);
  }
  return table.take(limit);
}

double costIfModel(std::string_view model, std::span<const UsageRecord> records) {
  std::optional<Price> price = Pricing::price(model);
  if (!price) return 0;
  double sum = 0;
  for (const UsageRecord& record : records)
    sum += Pricing::tokenCost(record.tokens, *price);
  return sum;
}

}  // namespace zarnivel::grouping

namespace zarnivel {

std::vector<Bucket> Store::group(std::span<const UsageRecord> records, const KeyRule& key) {
  return grouping::group(records, key);
}

std::string Store::client(std::string_view project) const {
  return std::string(grouping::clientOf(project, settings_.clientRules));
}

std::vector<Bucket> Store::topPrompts(Instant since, size_t limit) const {
  return grouping::byPromptKey(records(since, kFarFuture), limit);
}

double Store::costIfModel(std::string_view model, std::span<const UsageRecord> records) {
  return grouping::costIfModel(model, records);
}

}  // namespace zarnivel
