#pragma once

#include <cstdint>
#include <string>

#include "core/records/usage_record.h"

namespace zarnivel {

// One group's totals.
struct Bucket {
  std::string id;  // the group's key
  double cost = 0;
  Tokens tokens;
  int64_t count = 0;
  friend bool operator==(const Bucket&, const Bucket&) = default;
};

}  // namespace zarnivel
