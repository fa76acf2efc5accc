#pragma once

#include <functional>
#include <memory>

namespace zarnivel {

// A repeating timer; destroying the handle stops it, after which its task is
// never called again.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
};

// The main loop and the one background worker. All three operations are called
// on the main thread.
class Scheduler {
 public:
  using Task = std::function<void()>;
  virtual ~Scheduler() = default;

  // Calls `tick` on the main thread every `intervalSeconds`, the first time one
  // interval after this call, never at once.
  virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds, Task tick) = 0;
  // Runs `work` off the main thread at low priority. `work` may call
  // postToMain() to hand results back.
  virtual void runInBackground(Task work) = 0;
  // Queues `task` to run on the main thread; safe to call from any thread.
  virtual void postToMain(Task task) = 0;
};

}  // namespace zarnivel
