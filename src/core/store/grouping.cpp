#include "core/store/grouping.h"

#include <algorithm>
#include <functional>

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
  if (!last_ || last_->first != key) {
    auto found = totals_.find(key);
    if (found == totals_.end()) found = totals_.emplace(std::string(key), Totals{}).first;
    last_ = &*found;
  }
  Totals& totals = last_->second;
  totals.cost += record.cost;
  totals.tokens += record.tokens;
  ++totals.count;
}

std::vector<Bucket> BucketTable::take() {
  std::vector<Bucket> buckets;
  buckets.reserve(totals_.size());
  for (auto node = totals_.begin(); node != totals_.end();) {
    auto next = std::next(node);
    auto extracted = totals_.extract(node);
    const Totals& t = extracted.mapped();
    buckets.push_back({std::move(extracted.key()), t.cost, t.tokens, t.count});
    node = next;
  }
  last_ = nullptr;
  std::sort(buckets.begin(), buckets.end(), [](const Bucket& a, const Bucket& b) {
    if (a.cost != b.cost) return a.cost > b.cost;
    return a.id < b.id;
  });
  return buckets;
}

ClientMatcher::ClientMatcher(const std::vector<ClientRule>& rules) {
  rules_.reserve(rules.size());
  for (const ClientRule& rule : rules) {
    if (rule.pathContains.empty()) continue;
    rules_.emplace_back(unicode::toLower(rule.pathContains), rule.client);
  }
}

std::string_view ClientMatcher::match(std::string_view project) const {
  if (rules_.empty()) return kUnassigned;
  std::string lowered = unicode::toLower(project);
  for (const auto& [pathContains, client] : rules_) {
    if (lowered.find(pathContains) != std::string::npos) return client;
  }
  return kUnassigned;
}

std::string_view ClientMatcher::client(std::string_view project) {
  if (!last_ || last_->first != project) {
    auto found = memo_.find(project);
    if (found == memo_.end()) found = memo_.emplace(std::string(project), match(project)).first;
    last_ = &*found;
  }
  return last_->second;
}

std::string promptKey(const UsageRecord& record) {
  if (!record.prompt.empty()) return record.prompt;
  std::string key(kNoPromptText);
  key += lastPathComponent(record.project);
  return key;
}

std::vector<Bucket> byModel(std::span<const UsageRecord> records) {
  // shortName allocates, so it is computed once per distinct model identifier.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> names;
  const std::string* lastModel = nullptr;
  const std::string* lastName = nullptr;
  return group(records, [&](const UsageRecord& r) -> std::string_view {
    if (!lastModel || *lastModel != r.model) {
      auto found = names.find(std::string_view(r.model));
      if (found == names.end()) found = names.emplace(r.model, Pricing::shortName(r.model)).first;
      lastModel = &found->first;
      lastName = &found->second;
    }
    return *lastName;
  });
}

std::vector<Bucket> byProjectFolder(std::span<const UsageRecord> records) {
  return group(records, [](const UsageRecord& r) { return lastPathComponent(r.project); });
}

std::vector<Bucket> byClient(std::span<const UsageRecord> records,
                             const std::vector<ClientRule>& rules) {
  ClientMatcher matcher(rules);
  return group(records, [&](const UsageRecord& r) { return matcher.client(r.project); });
}

std::vector<Bucket> byPromptKey(std::span<const UsageRecord> records) {
  std::string scratch(kNoPromptText);
  return group(records, [&](const UsageRecord& r) -> std::string_view {
    if (!r.prompt.empty()) return r.prompt;
    scratch.resize(kNoPromptText.size());
    scratch += lastPathComponent(r.project);
    return scratch;
  });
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
  return std::string(grouping::ClientMatcher(settings_.clientRules).client(project));
}

std::vector<Bucket> Store::topPrompts(Instant since, size_t limit) const {
  std::vector<Bucket> buckets = grouping::byPromptKey(records(since, kFarFuture));
  if (buckets.size() > limit) buckets.resize(limit);
  return buckets;
}

double Store::costIfModel(std::string_view model, std::span<const UsageRecord> records) {
  return grouping::costIfModel(model, records);
}

}  // namespace zarnivel
