/*
 * Tests the scheduler from the main thread. Background work queued in order posts its results
 * back, repeating timers tick until their handle goes, and a pipe's handler reads until the writer
 * closes its end. Each test calls stop() from inside a callback so that run() returns.
 */
#include "core/platform/thread_scheduler.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace zarnivel {
namespace {

TEST(ThreadScheduler, BackgroundWorkRunsOffTheMainThreadAndHandsBackResults) {
  ThreadScheduler scheduler;
  const std::thread::id main = std::this_thread::get_id();
  std::vector<std::thread::id> background;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    scheduler.runInBackground([&, i] {
      background.push_back(std::this_thread::get_id());
      scheduler.postToMain([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), main);
        order.push_back(i);
        if (i == 2) scheduler.stop();
      });
    });
  }
  // The worker posts in queue order, so results arrive here as 0, 1, 2, and the last one stops the
  // loop.
  scheduler.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(background.size(), 3u);
  EXPECT_NE(background[0], main);
}

TEST(ThreadScheduler, TimersRepeatUntilTheirHandleGoes) {
  ThreadScheduler scheduler;
  int fast = 0;
  int slow = 0;
  std::unique_ptr<RepeatingTimer> fastTimer;
  fastTimer = scheduler.scheduleRepeating(0.005, [&] {
    // Dropping the handle inside its own tick ends this timer. The slow timer keeps run() going
    // until its second tick.
    if (++fast == 3) fastTimer.reset();
  });
  auto slowTimer = scheduler.scheduleRepeating(0.05, [&] {
    if (++slow == 2) scheduler.stop();
  });
  scheduler.run();
  EXPECT_EQ(fast, 3);
  EXPECT_EQ(slow, 2);
}

TEST(ThreadScheduler, WatchedDescriptorsCallTheirHandler) {
  ThreadScheduler scheduler;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  scheduler.watch(fds[0], POLLIN, [&](short revents) {
    char buffer[16];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    // A zero read or POLLHUP means the writer has closed its end.
    if (n == 0 || (revents & POLLHUP)) {
      scheduler.unwatch(fds[0]);
      scheduler.stop();
    }
  });
  std::thread writer([&] {
    [[maybe_unused]] ssize_t ignored = ::write(fds[1], "click", 5);
    ::close(fds[1]);
  });
  scheduler.run();
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(got, "click");
}

}  // namespace
}  // namespace zarnivel
