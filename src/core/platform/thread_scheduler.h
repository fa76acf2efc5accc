#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/scheduler.h"

namespace zarnivel {

// The scheduler of a program without Qt: a main loop run on the thread that
// calls run(), with repeating timers on the monotonic clock, plus one worker
// thread at low priority (started with the first background work) that runs
// background work in order. The loop can also watch file descriptors. Every
// member but postToMain() and stop() is called on the main thread.
class ThreadScheduler final : public Scheduler {
 public:
  using FdHandler = std::function<void(short revents)>;

  ThreadScheduler();
  // Stops the worker after the work it is running; waits for that work.
  ~ThreadScheduler() override;

  std::unique_ptr<RepeatingTimer> scheduleRepeating(double intervalSeconds, Task tick) override;
  void runInBackground(Task work) override;
  void postToMain(Task task) override;

  // Calls `handler` on the main thread with poll()'s revents whenever `fd`
  // reports one of `events` (POLLERR, POLLHUP and POLLNVAL are always
  // reported). Watching a descriptor again replaces its handler.
  void watch(int fd, short events, FdHandler handler);
  void unwatch(int fd);

  // Runs timers, main-thread tasks and descriptor handlers until stop(). A
  // timer that fell behind (a suspended machine) ticks once, then keeps its
  // rhythm from then on.
  void run();
  // Makes run() return after the task or handler now running; any thread.
  void stop();

  // True while background work is queued or running.
  bool busy() const;

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  struct TimerState;
  class Handle;
  struct Watch {
    int fd;
    short events;
    std::shared_ptr<FdHandler> handler;
  };

  void wake();
  void runDueTimers();
  bool runPostedTasks();
  void workerLoop();

  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopped_{false};
  std::vector<std::shared_ptr<TimerState>> timers_;
  std::vector<Watch> watches_;

  mutable std::mutex mutex_;
  std::deque<Task> posted_;
  std::deque<Task> background_;
  std::condition_variable workAvailable_;
  bool working_ = false;
  bool quitWorker_ = false;
  std::thread worker_;
};

}  // namespace zarnivel
