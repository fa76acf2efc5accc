#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "core/platform/scheduler.h"

namespace zarnivel {

// A scheduler that runs nothing by itself: background work and main-thread
// tasks wait in queues until the test runs them, and timers tick only when the
// test advances time. Everything runs on the calling thread. Not thread-safe.
class ManualScheduler final : public Scheduler {
 public:
  ManualScheduler();
  ~ManualScheduler() override;

  std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds, Task tick) override;
  void runInBackground(Task work) override;
  void postToMain(Task task) override;

  // Runs queued background work items, oldest first, including any queued while
  // running; returns how many ran.
  size_t runBackground();
  // Runs queued main-thread tasks, oldest first, including any queued while
  // running; returns how many ran.
  size_t runMain();
  // Runs background work and main-thread tasks until both queues are empty.
  void runAll();
  // Moves the scheduler's time forward and calls every live timer once for
  // each interval boundary crossed, in time order.
  void advance(double seconds);

  size_t pendingBackground() const { return background_.size(); }
  size_t pendingMain() const { return main_.size(); }
  size_t liveTimers() const;

 private:
  struct TimerState;
  class Handle;
  double now_ = 0;
  std::deque<Task> background_;
  std::deque<Task> main_;
  std::vector<std::shared_ptr<TimerState>> timers_;
};

}  // namespace zarnivel
