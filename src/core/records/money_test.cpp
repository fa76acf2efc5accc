#include "core/records/money.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarnivel {
namespace {

TEST(Money, TwoDecimalsBelowTenNoneFromTen) {
  struct Case {
    double dollars;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0, "$0.00"},     {0.005, "$0.01"},  // 0.005 is stored a little above
      {0.125, "$0.12"},                    // an exact tie rounds to even, as printf does
      {9.994, "$9.99"}, {9.996, "$10.00"},  {9.999, "$10.00"}, {10, "$10"},
      {10.5, "$10"},    {12.4, "$12"},      {1234.7, "$1235"}, {1e15, "$1000000000000000"},
      {-5, "$-5.00"},   {-12.4, "$-12.40"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(money(c.dollars), c.expected) << c.dollars;
}

}  // namespace
}  // namespace zarnivel
