#pragma once

#include <string_view>

#include "core/records/usage_record.h"

namespace zarnivel {

// The counts and cost of one version of a billed message.
struct Counts {
  Tokens tokens;
  double cost = 0;
};

// Two versions of one message (same key) become one: each token count is the
// larger of the two, as when one scan reads several snapshots of a message.
// When one version's counts are the maximum, the cost is the larger of the two
// costs. Otherwise it is priced again at `model`'s prices, with the speed
// multiplier and web searches each version's cost implies (the larger of
// each). Safe on any thread.
Counts mergeCounts(std::string_view model, const Counts& a, const Counts& b);

// Raises `held`'s counts to the maximum with `other`'s (mergeCounts); true
// when anything changed.
bool raiseCounts(UsageRecord& held, const Counts& other);

}  // namespace zarnivel
