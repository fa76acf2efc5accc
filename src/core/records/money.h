#pragma once

#include <string>

namespace zarnivel {

// A dollar amount as the user sees it: "$" and two decimals below 10 ("$9.99",
// "$10.00" for 9.996, "$-5.00"), else no decimals ("$10", "$12"). Always "." as
// the separator and no grouping, whatever the process's locale; rounds like
// printf, to the nearest with ties to even on the exact binary value.
std::string money(double dollars);

}  // namespace zarnivel
