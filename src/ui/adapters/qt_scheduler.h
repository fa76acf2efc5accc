#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

#include "core/platform/scheduler.h"

namespace zarnivel::ui {

// The core's scheduler on the Qt event loop: repeating timers are QTimers on
// the main thread, background work runs in order on one worker thread at low
// priority, and postToMain() queues to the main thread's event loop.
// Create, use and destroy on the main thread (the one running the event loop);
// postToMain() alone may be called from any thread while the scheduler exists.
// Destruction lets the task in flight finish (tasks still queued are dropped)
// and discards whatever it posts afterwards; it waits for that task, so callers
// who must not wait check busy() first.
class QtScheduler final : public Scheduler {
 public:
  QtScheduler();
  ~QtScheduler() override;
  QtScheduler(const QtScheduler&) = delete;
  QtScheduler& operator=(const QtScheduler&) = delete;

  std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds, Task tick) override;
  void runInBackground(Task work) override;
  void postToMain(Task task) override;

  // True while background work is queued or running.
  bool busy() const { return pending_.load() > 0; }

 private:
  QObject mainContext_;
  QThread worker_;
  QObject* workerContext_;
  std::atomic<int> pending_{0};
};

}  // namespace zarnivel::ui
