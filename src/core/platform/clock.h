#pragma once

#include "core/platform/instant.h"

namespace zarnivel {

// The wall clock. Implementations are safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The system's real-time clock.
class SystemClock final : public Clock {
 public:
  Instant now() const override;
  // A process-wide instance; it has no state.
  static const SystemClock& instance();
};

// A clock that stands still until the test sets or advances it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Instant start = 0) : now_(start) {}
  Instant now() const override { return now_; }
  void set(Instant t) { now_ = t; }
  void advance(double seconds) { now_ += seconds; }

 private:
  Instant now_;
};

}  // namespace zarnivel
