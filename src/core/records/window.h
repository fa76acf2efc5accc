#pragma once

#include "core/platform/instant.h"

namespace zarnivel {

// A 5-hour window: end = start + 18000 seconds.
struct Window {
  Instant start = 0;
  Instant end = 0;
  friend bool operator==(const Window&, const Window&) = default;
};

}  // namespace zarnivel
