/*
 * Pins the price table and the cost functions: case-sensitive longest-prefix lookup, token cost
 * with its cache-write multipliers, and how speed and web searches combine per request. It also
 * covers how model ids shorten to display names, and concurrent first use of the table.
 */
#include "core/pricing/pricing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zarnivel {
namespace {

TEST(PricingTest, LongestPrefixWins) {
  struct Case {
    const char* model;
    std::optional<Price> expected;
  };
  const Case cases[] = {
      {"claude-opus-4-1-20250805", Price{15, 75, 1.5}},
      {"claude-opus-4-20250514",
       Price{15, 75, 1.5}},  // "claude-opus-4-2025" before "claude-opus-4"
      {"claude-opus-4-5-20251101", Price{5, 25, 0.5}},
      {"claude-sonnet-4-20250514", Price{3, 15, 0.3}},
      {"claude-sonnet-5-5", Price{2, 10, 0.1}},
      {"claude-sonnet-5-1", Price{2, 10, 0.2}},
      {"claude-haiku-4-5-20251001", Price{1, 5, 0.1}},
      {"claude-haiku-3", Price{0.8, 4, 0.08}},
      {"claude-fable-5-2-x", Price{8, 40, 0.2}},
      {"claude-fable-5", Price{10, 50, 1}},
      {"claude-unknown", std::nullopt},
      {"Claude-opus-4-1", std::nullopt},  // case-sensitive
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Pricing::price(c.model), c.expected) << c.model;
}

TEST(PricingTest, TokenCostArithmetic) {
  const Price opus41{15, 75, 1.5};
  // Per the formula checked below, the Tokens fields go input, output, cache write at 1.25x, cache
  // write at 2x, cache read. A million output tokens at 75 per million therefore cost exactly 75.
  EXPECT_EQ(Pricing::tokenCost({0, 1'000'000, 0, 0, 0}, opus41), 75.0);
  const Price sonnet4{3, 15, 0.3};
  EXPECT_EQ(Pricing::tokenCost({0, 0, 0, 1'000'000, 0}, sonnet4), 6.0);
  EXPECT_EQ(Pricing::tokenCost({0, 0, 1'000'000, 0, 0}, sonnet4), 3.75);
  EXPECT_DOUBLE_EQ(Pricing::tokenCost({1000, 2000, 300, 400, 5000}, sonnet4),
                   (1000 * 3 + 2000 * 15 + 300 * 3 * 1.25 + 400 * 3 * 2 + 5000 * 0.3) / 1e6);
}

TEST(PricingTest, RequestCost) {
  const Tokens t{0, 1'000'000, 0, 0, 0};
  EXPECT_EQ(Pricing::requestCost("claude-sonnet-4-x", t, 1, 0), 15.0);
  EXPECT_EQ(Pricing::requestCost("claude-sonnet-4-x", t, 2, 0), 30.0);
  // Web searches cost 0.01 each and are not doubled by speed.
  EXPECT_DOUBLE_EQ(Pricing::requestCost("claude-sonnet-4-x", {}, 2, 3), 0.03);
  // 15 per million doubled by speed gives 30, plus 3 searches at 0.01 outside the multiplier, for
  // 30.03.
  EXPECT_DOUBLE_EQ(Pricing::requestCost("claude-sonnet-4-x", t, 2, 3), 30.03);
  // A model without a price costs nothing, web searches included.
  EXPECT_EQ(Pricing::requestCost("claude-nothing", t, 1, 5), 0.0);
}

TEST(PricingTest, ShortNames) {
  // The cases require that the family word be capitalised whatever its case and that runs of
  // dashes count as one. They also require that a segment like x or a long date number end the
  // version, and that an id with nothing after the prefix come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"claude-opus-4-1", "Opus 4.1"},
      {"claude-sonnet-5-5", "Sonnet 5.5"},
      {"claude-haiku-4-5", "Haiku 4.5"},
      {"claude-opus-4-2025", "Opus 4"},
      {"claude-haiku", "Haiku"},
      {"claude-sonnet-4-5-20250929", "Sonnet 4.5"},
      {"claude-3-5-sonnet-20241022", "3 5"},  // older style: the digit is the family
      {"claude-", "claude-"},
      {"claude-opus", "Opus"},
      {"claude-OPUS-4", "Opus 4"},
      {"opus--4---1", "Opus 4.1"},
      {"claude-opus-+1-2", "Opus +1.2"},
      {"claude-opus-x-1", "Opus"},
      {"", ""},
  };
  for (const auto& [model, expected] : cases) {
    EXPECT_EQ(Pricing::shortName(model), expected) << model;
  }
}

TEST(PricingTest, FirstUseFromTwoThreads) {
  std::vector<std::thread> threads;
  std::vector<std::optional<Price>> results(4);
  for (size_t i = 0; i < results.size(); ++i) {
    // Four threads may be first to use the table at the same moment, and each must see the same
    // price.
    threads.emplace_back([&results, i] { results[i] = Pricing::price("claude-opus-4-1"); });
  }
  for (auto& t : threads)
    t.join();
  for (const auto& r : results)
    EXPECT_EQ(r, (Price{15, 75, 1.5}));
}

}  // namespace
}  // namespace zarnivel
