#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/usage_record.h"

namespace zarnivel {

// List prices of one model family in dollars per million tokens.
struct Price {
  double input = 0;
  double output = 0;
  double cacheRead = 0;
  friend bool operator==(const Price&, const Price&) = default;
};

// The built-in price table and the cost operations. Stateless and safe to call
// from any thread.
namespace Pricing {

// The price of the longest table prefix that `model` begins with, or absent.
std::optional<Price> price(std::string_view model);

// Cost in dollars of token counts at a price (cache writes at 1.25 and 2 times
// the input price).
double tokenCost(const Tokens& tokens, const Price& price);

// Cost of one logged request: web searches at 0.01 each plus the token cost
// times the speed multiplier (1 or 2); 0 for a model without a price.
double requestCost(std::string_view model, const Tokens& tokens, int speedMultiplier,
                   int64_t webSearches);

// A short display name: "claude-opus-4-1-20250805" gives "Opus 4.1".
std::string shortName(std::string_view model);

}  // namespace Pricing

}  // namespace zarnivel
