/*
 * Implements the scheduler with one worker thread that owns workerContext_, so background tasks
 * queued to that object run one at a time in order. postToMain queues to mainContext_, which
 * belongs to the thread that built the scheduler. pending_ counts each background task from
 * queueing until it has run or been skipped, and busy() reads it.
 */
#include "ui/adapters/qt_scheduler.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace zarnivel::ui {

namespace {

class QtRepeatingTimer final : public RepeatingTimer {
 public:
  QtRepeatingTimer(double intervalSeconds, Scheduler::Task tick) {
    timer_.setTimerType(Qt::CoarseTimer);
    // Clamped so the value fits QTimer's int milliseconds; e.g. 0.0004 s becomes 1 ms and 2.5 s
    // becomes 2500 ms.
    const double ms = std::clamp(intervalSeconds * 1000.0, 1.0, 2'000'000'000.0);
    timer_.setInterval(static_cast<int>(std::lround(ms)));
    QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer_.start();
  }

 private:
  QTimer timer_;
};

}  // namespace

QtScheduler::QtScheduler() : workerContext_(new QObject) {
  worker_.setObjectName(QStringLiteral("zarnivel-scan"));
  workerContext_->moveToThread(&worker_);
  // The worker's context object is deleted once the worker's event loop has ended.
  QObject::connect(&worker_, &QThread::finished, workerContext_, &QObject::deleteLater);
  // Linux scheduling priority is per thread: the scan yields to everything
  // else on the desktop (QThread priorities have no effect under SCHED_OTHER).
  QObject::connect(
      &worker_, &QThread::started, workerContext_,
      [] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }, Qt::DirectConnection);
  worker_.start(QThread::LowPriority);
}

QtScheduler::~QtScheduler() {
  // Interruption is requested before quitting, so any task still dispatched skips its work; wait()
  // blocks until the running task returns.
  worker_.requestInterruption();
  worker_.quit();
  worker_.wait();
}

std::unique_ptr<RepeatingTimer> QtScheduler::scheduleRepeating(double intervalSeconds, Task tick) {
  return std::make_unique<QtRepeatingTimer>(intervalSeconds, std::move(tick));
}

void QtScheduler::runInBackground(Task work) {
  ++pending_;
  QMetaObject::invokeMethod(
      workerContext_,
      [this, work = std::move(work)] {
        // Work still queued when the scheduler is being destroyed is dropped.
        if (!QThread::currentThread()->isInterruptionRequested()) work();
        // The counter drops whether the work ran or was skipped, so busy() turns false either way.
        --pending_;
      },
      Qt::QueuedConnection);
}

void QtScheduler::postToMain(Task task) {
  QMetaObject::invokeMethod(&mainContext_, std::move(task), Qt::QueuedConnection);
}

}  // namespace zarnivel::ui
