/*
 * Runs a poll-based main loop and one background thread, started on first use, behind the
 * Scheduler interface. Timers and descriptor watches are kept without locking for the main thread,
 * while background_, posted_, working_ and quitWorker_ are shared with other threads under mutex_.
 * postToMain and stop write a byte to a non-blocking self-pipe so that a poll waiting in run()
 * returns. Each round fires due timers, drains posted tasks and then dispatches ready descriptors.
 */
#include "core/platform/thread_scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zarnivel {

namespace {

// Background work runs at this nice value, so a scan yields to everything the
// user is doing.
constexpr int kBackgroundNice = 10;

}  // namespace

struct ThreadScheduler::TimerState {
  std::chrono::nanoseconds interval;
  SteadyTime next;
  Task tick;
  bool live = true;
};

class ThreadScheduler::Handle final : public RepeatingTimer {
 public:
  explicit Handle(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  ~Handle() override { state_->live = false; }

 private:
  std::shared_ptr<TimerState> state_;
};

ThreadScheduler::ThreadScheduler() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
}

ThreadScheduler::~ThreadScheduler() {
  {
    std::lock_guard lock(mutex_);
    quitWorker_ = true;
    // Queued items that have not started are dropped here; an item already running finishes before
    // join returns.
    background_.clear();
  }
  workAvailable_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

std::unique_ptr<RepeatingTimer> ThreadScheduler::scheduleRepeating(double intervalSeconds,
                                                                   Task tick) {
  auto state = std::make_shared<TimerState>();
  // Intervals below a millisecond, zero or negative included, become one millisecond, so a timer
  // cannot fire in a tight loop.
  state->interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::max(intervalSeconds, 0.001)));
  state->next = std::chrono::steady_clock::now() + state->interval;
  state->tick = std::move(tick);
  timers_.push_back(state);
  return std::make_unique<Handle>(std::move(state));
}

void ThreadScheduler::runInBackground(Task work) {
  {
    std::lock_guard lock(mutex_);
    background_.push_back(std::move(work));
    if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
  }
  workAvailable_.notify_one();
}

void ThreadScheduler::postToMain(Task task) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  wake();
}

void ThreadScheduler::watch(int fd, short events, FdHandler handler) {
  unwatch(fd);
  // The handler is shared so run() can tell handlers apart by pointer and keep one alive while it
  // runs, even if it unwatches itself.
  watches_.push_back({fd, events, std::make_shared<FdHandler>(std::move(handler))});
}

void ThreadScheduler::unwatch(int fd) {
  std::erase_if(watches_, [fd](const Watch& w) { return w.fd == fd; });
}

void ThreadScheduler::stop() {
  stopped_ = true;
  wake();
}

bool ThreadScheduler::busy() const {
  std::lock_guard lock(mutex_);
  // working_ covers an item taken off the queue but still running, which an empty queue alone
  // would miss.
  return working_ || !background_.empty();
}

void ThreadScheduler::wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost when this fails.
  [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &byte, 1);
}

void ThreadScheduler::runDueTimers() {
  for (;;) {
    std::erase_if(timers_, [](const auto& t) { return !t->live; });
    const SteadyTime now = std::chrono::steady_clock::now();
    std::shared_ptr<TimerState> due;
    for (const auto& t : timers_)
      if (t->next <= now && (!due || t->next < due->next)) due = t;
    if (!due || stopped_) return;
    due->next += due->interval;
    // A loop that fell behind does not catch up: with a 1 s interval due at 10 s and now at 13.5
    // s, next becomes 14.5 s after one tick instead of four.
    if (due->next <= now) due->next = now + due->interval;
    Task tick = due->tick;  // the tick may destroy the timer's handle
    tick();
  }
}

bool ThreadScheduler::runPostedTasks() {
  std::deque<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so tasks run without the lock; any tasks they post wait for the next round.
    tasks.swap(posted_);
  }
  for (Task& task : tasks) {
    if (stopped_) {
      // Keep the rest for a later run().
      std::lock_guard lock(mutex_);
      posted_.push_front(std::move(task));
      continue;
    }
    task();
  }
  return !tasks.empty();
}

void ThreadScheduler::run() {
  // Cleared so run() can be called again after stop().
  stopped_ = false;
  std::vector<pollfd> fds;
  while (!stopped_) {
    runDueTimers();
    runPostedTasks();
    if (stopped_) break;

    int timeout = -1;
    const SteadyTime now = std::chrono::steady_clock::now();
    for (const auto& t : timers_) {
      if (!t->live) continue;
      // Rounded up so poll does not wake just before a timer is due. Clamped to 0 for overdue
      // timers and to an hour so it fits an int. With no live timers, -1 waits indefinitely.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(t->next - now).count();
      const int ms = static_cast<int>(std::clamp<long long>(wait, 0, 3'600'000));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    {
      std::lock_guard lock(mutex_);
      if (!posted_.empty()) timeout = 0;
    }

    fds.clear();
    fds.push_back({wakeRead_, POLLIN, 0});
    for (const Watch& w : watches_)
      fds.push_back({w.fd, w.events, 0});
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      char buffer[64];
      // The pipe is non-blocking, so reading until a read fails empties it, and several wake-ups
      // cost one round.
      while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
      }
    }
    // Handlers may watch or unwatch: call copies, and only of descriptors
    // still watched with the same handler.
    std::vector<std::pair<std::shared_ptr<FdHandler>, short>> calls;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      for (const Watch& w : watches_)
        if (w.fd == fds[i].fd) calls.emplace_back(w.handler, fds[i].revents);
    }
    for (auto& [handler, revents] : calls) {
      if (stopped_) break;
      const bool stillWatched = std::any_of(watches_.begin(), watches_.end(),
                                            [&](const Watch& w) { return w.handler == handler; });
      // A descriptor rewatched with a new handler during this round is skipped, since its pointer
      // differs from the queued one.
      if (stillWatched) (*handler)(revents);
    }
  }
}

void ThreadScheduler::workerLoop() {
#ifdef SYS_gettid
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kBackgroundNice);
#endif
  std::unique_lock lock(mutex_);
  for (;;) {
    workAvailable_.wait(lock, [this] { return quitWorker_ || !background_.empty(); });
    if (quitWorker_) return;
    Task work = std::move(background_.front());
    background_.pop_front();
    working_ = true;
    // Unlocked while work runs, so that posting and busy() do not wait for it.
    lock.unlock();
    work();
    lock.lock();
    working_ = false;
  }
}

}  // namespace zarnivel
