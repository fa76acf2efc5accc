/*
 * Merges two versions of one billed message into one by taking the larger of each token count.
 * When neither version already holds every maximum, the merged cost is rebuilt from pricing, using
 * the speed and web-search count that each version's own cost implies. raiseCounts applies this
 * merge in place to a stored record and reports whether the record changed.
 */
#include "core/history/record_merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/pricing/pricing.h"

namespace zarnivel {

namespace {

constexpr double kWebSearchCost = 0.01;

struct Extras {
  int speed = 1;
  int64_t webSearches = 0;
};

// A request costs webSearches x 0.01 + speed x tokenCost: recover both from a
// cost. Speed 2 is taken when what it leaves is a whole number of searches;
// otherwise speed 1.
Extras impliedExtras(const Counts& counts, const Price& price) {
  const double tokenCost = Pricing::tokenCost(counts.tokens, price);
  // This is the number of searches left once `speed` times the token cost is taken from the cost.
  // For example, a cost of 0.07 with a token cost of 0.02 leaves 0.03 / 0.01 = 3 at speed 2.
  auto searches = [&](int speed) { return (counts.cost - speed * tokenCost) / kWebSearchCost; };
  Extras extras;
  const double fast = searches(2);
  // Speed 2 needs a positive token cost and a near-whole, non-negative remainder, allowing for
  // 1e-6 rounding. With a token cost of zero, both speeds leave the same remainder, so the speed
  // stays 1.
  if (tokenCost > 0 && fast > -1e-6 && std::fabs(fast - std::round(fast)) < 1e-6) extras.speed = 2;
  // A cost below speed times the token cost would give negative searches, so the count is clamped
  // to 0.
  extras.webSearches = std::max<int64_t>(0, std::llround(searches(extras.speed)));
  return extras;
}

}  // namespace

Counts mergeCounts(std::string_view model, const Counts& a, const Counts& b) {
  Counts merged;
  merged.tokens.input = std::max(a.tokens.input, b.tokens.input);
  merged.tokens.output = std::max(a.tokens.output, b.tokens.output);
  merged.tokens.write5m = std::max(a.tokens.write5m, b.tokens.write5m);
  merged.tokens.write1h = std::max(a.tokens.write1h, b.tokens.write1h);
  merged.tokens.cacheRead = std::max(a.tokens.cacheRead, b.tokens.cacheRead);
  // If one version already holds every maximum, its stored cost is kept and no repricing happens.
  if (merged.tokens == a.tokens || merged.tokens == b.tokens) {
    merged.cost = std::max(a.cost, b.cost);
    return merged;
  }
  const std::optional<Price> price = Pricing::price(model);
  if (!price) return merged;  // no price: every version costs 0
  const Extras ea = impliedExtras(a, *price);
  const Extras eb = impliedExtras(b, *price);
  // For example, when a has more input and b has more output, neither version matches the merge,
  // so the cost is priced again.
  merged.cost = Pricing::requestCost(model, merged.tokens, std::max(ea.speed, eb.speed),
                                     std::max(ea.webSearches, eb.webSearches));
  return merged;
}

bool raiseCounts(UsageRecord& held, const Counts& other) {
  const Counts merged = mergeCounts(held.model, {held.tokens, held.cost}, other);
  // Exact comparison, so false means held would be written back unchanged.
  if (merged.tokens == held.tokens && merged.cost == held.cost) return false;
  held.tokens = merged.tokens;
  held.cost = merged.cost;
  return true;
}

}  // namespace zarnivel
