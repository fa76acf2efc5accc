/*
 * Reads the system real-time clock as fractional seconds since the epoch, through one shared
 * stateless instance.
 */
#include "core/platform/clock.h"

#include <chrono>

namespace zarnivel {

Instant SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace zarnivel
