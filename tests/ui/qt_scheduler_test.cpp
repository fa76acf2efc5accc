/*
 * Exercises QtScheduler against a real Qt event loop and real threads. Repeating timers must tick
 * first one interval after scheduling, then keep repeating, and stop once their handle is
 * destroyed. Background jobs run one at a time, in the order they were queued, on a thread other
 * than the main one, and postToMain brings results back to the main thread. The last two tests
 * destroy the scheduler, or a Store built on it, while a job is still running. They check that
 * what the job posts afterwards never arrives and that the same scheduler still serves a new
 * store. The tests poll with waitUntil or spin instead of blocking on a result.
 */
#include "ui/adapters/qt_scheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "support/test_environment.h"
#include "ui/ui_wait.h"

namespace zarnivel::ui {
namespace {

using testing::spin;
using testing::waitUntil;

TEST(QtScheduler, FirstTickComesOneIntervalAfterSchedulingThenRepeats) {
  QtScheduler scheduler;
  QElapsedTimer clock;
  clock.start();
  std::vector<qint64> ticks;
  auto timer = scheduler.scheduleRepeating(0.3, [&] { ticks.push_back(clock.elapsed()); });
  // One pass of the event loop straight after scheduling; a timer that fired at once would already
  // have pushed a tick here.
  QCoreApplication::processEvents();
  EXPECT_TRUE(ticks.empty()) << "ticked at once";
  ASSERT_TRUE(waitUntil([&] { return ticks.size() >= 2; }));
  // 280 rather than 300 leaves room for timer slack. The second gap needs only 200 ms, so a
  // slightly early repeat still passes while a double tick at once fails.
  EXPECT_GE(ticks[0], 280);
  EXPECT_GE(ticks[1] - ticks[0], 200);

  // Resetting the handle is what cancels the timer. The 700 ms spin covers more than two 0.3 s
  // intervals, so a timer that was still live would have ticked again.
  timer.reset();
  const size_t seen = ticks.size();
  spin(700);
  EXPECT_EQ(ticks.size(), seen) << "a destroyed timer ticked";
}

TEST(QtScheduler, WorkRunsOffTheMainThreadAndResultsComeBackOnIt) {
  QtScheduler scheduler;
  QThread* const main = QThread::currentThread();
  // Atomic because the worker thread writes it. resultThread and result are written only by the
  // posted callback on the main thread, so they need no guard.
  std::atomic<QThread*> workThread{nullptr};
  QThread* resultThread = nullptr;
  int result = 0;
  scheduler.runInBackground([&] {
    workThread = QThread::currentThread();
    // value is captured by copy, so the posted callback does not read from the worker lambda's
    // frame, which may have returned by the time it runs.
    scheduler.postToMain([&, value = 42] {
      resultThread = QThread::currentThread();
      result = value;
    });
  });
  ASSERT_TRUE(waitUntil([&] { return result == 42; }));
  EXPECT_NE(workThread.load(), main);
  EXPECT_EQ(resultThread, main);
  EXPECT_FALSE(scheduler.busy());
}

TEST(QtScheduler, BackgroundWorkRunsOneAtATimeInOrder) {
  QtScheduler scheduler;
  std::vector<int> order;  // touched by the worker only until busy() is false
  // Five jobs are queued back to back. If they ran in parallel or out of order, the pushes would
  // race on the unguarded vector or come out shuffled.
  for (int i = 0; i < 5; ++i)
    scheduler.runInBackground([&order, i] { order.push_back(i); });
  ASSERT_TRUE(waitUntil([&] { return !scheduler.busy(); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QtScheduler, DestroyedWhileWorkRunsDropsWhatThatWorkPosts) {
  auto scheduler = std::make_unique<QtScheduler>();
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> started{false};
  QtScheduler* raw = scheduler.get();
  // raw is captured instead of the unique_ptr because the unique_ptr is reset on the main thread
  // while this job still sleeps. delivered is shared, so the flag stays valid wherever the
  // callback runs.
  scheduler->runInBackground([&started, raw, delivered] {
    started = true;
    QThread::msleep(200);
    raw->postToMain([delivered] { *delivered = true; });
  });
  // Waits until the job has started, so the reset below lands during its 200 ms sleep, before it
  // posts.
  ASSERT_TRUE(waitUntil([&] { return started.load(); }));
  scheduler.reset();  // waits for the work in flight
  // Gives a posted callback time to be delivered before checking that none was.
  spin(100);
  EXPECT_FALSE(*delivered);
}

TEST(QtScheduler, StoreDestroyedWhileItsScanRuns) {
  testing::TestEnvironment env;
  {
    // Enough to keep a scan busy for a while: long lines the scanner must read.
    std::filesystem::create_directories(env.logRoot() + "/p");
    // 3000 lines of about 4 KB each, roughly 12 MB, so the scan is still reading when the store
    // goes out of scope.
    std::ofstream out(env.logRoot() + "/p/big.jsonl", std::ios::binary);
    const std::string filler(4000, 'x');
    for (int i = 0; i < 3000; ++i)
      out << R"({"type":"user","message":{"role":"user","content":")" << filler << "\"}}\n";
  }
  QtScheduler scheduler;
  {
    // The store starts its scan through the scheduler on construction, as the two checks show. It
    // is destroyed at the closing brace while that scan is still running.
    Store store(StoreMode::Live, {env.clock, *env.calendar, env.paths, scheduler, env.notifier});
    EXPECT_TRUE(store.scanning());
    EXPECT_TRUE(scheduler.busy());
  }
  // The scan finishes alone and its result is dropped on the main thread.
  ASSERT_TRUE(waitUntil([&] { return !scheduler.busy(); }, 30000));
  // Lets the dropped result's main-thread callback run before a second store is built on the same
  // scheduler.
  spin(50);

  // The scheduler still serves a new store.
  Store again(StoreMode::Live, {env.clock, *env.calendar, env.paths, scheduler, env.notifier});
  ASSERT_TRUE(waitUntil([&] { return !again.scanning(); }, 30000));
  // lastScan moving past kDistantPast shows that the second store's scan both finished and was
  // delivered.
  EXPECT_GT(again.lastScan(), kDistantPast);
}

}  // namespace
}  // namespace zarnivel::ui
