/*
 * Runs Scheduler work only when a test drives it, on the calling thread. runInBackground and
 * postToMain append to two FIFO queues that runBackground, runMain and runAll drain;
 * scheduleRepeating stores a shared TimerState in timers_, and advance fires it against the
 * simulated clock now_. The returned Handle shares that state, and destroying it only clears live,
 * so advance drops the timer at its next scan.
 */
#include "core/platform/manual_scheduler.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace zarnivel {

struct ManualScheduler::TimerState {
  double interval = 0;
  double next = 0;
  Task tick;
  bool live = true;
};

class ManualScheduler::Handle final : public RepeatingTimer {
 public:
  explicit Handle(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  ~Handle() override { state_->live = false; }

 private:
  std::shared_ptr<TimerState> state_;
};

ManualScheduler::ManualScheduler() = default;
ManualScheduler::~ManualScheduler() = default;

std::unique_ptr<RepeatingTimer> ManualScheduler::scheduleRepeating(double intervalSeconds,
                                                                   Task tick) {
  auto state = std::make_shared<TimerState>();
  state->interval = intervalSeconds;
  // The first tick comes one interval after the current simulated time, never at once.
  state->next = now_ + intervalSeconds;
  state->tick = std::move(tick);
  timers_.push_back(state);
  return std::make_unique<Handle>(std::move(state));
}

void ManualScheduler::runInBackground(Task work) {
  background_.push_back(std::move(work));
}

void ManualScheduler::postToMain(Task task) {
  main_.push_back(std::move(task));
}

size_t ManualScheduler::runBackground() {
  size_t ran = 0;
  while (!background_.empty()) {
    Task work = std::move(background_.front());
    background_.pop_front();
    work();
    ++ran;
  }
  return ran;
}

size_t ManualScheduler::runMain() {
  size_t ran = 0;
  while (!main_.empty()) {
    Task task = std::move(main_.front());
    main_.pop_front();
    task();
    ++ran;
  }
  return ran;
}

void ManualScheduler::runAll() {
  // Repeats because main tasks may queue background work, and background work may post to main.
  while (!background_.empty() || !main_.empty()) {
    runBackground();
    runMain();
  }
}

void ManualScheduler::advance(double seconds) {
  const double target = now_ + seconds;
  for (;;) {
    // Rescanned after every tick, since a tick may destroy handles or schedule timers. Ties keep
    // timers_ order: timers of 2 and 3 seconds, advanced 6 from 0, tick at 2, 3, 4, then 6 for the
    // earlier-scheduled one and 6 for the other.
    std::erase_if(timers_, [](const auto& t) { return !t->live; });
    std::shared_ptr<TimerState> due;
    for (const auto& t : timers_) {
      if (t->next <= target && (!due || t->next < due->next)) due = t;
    }
    if (!due) break;
    now_ = due->next;
    due->next += due->interval;
    Task tick = due->tick;  // the tick may destroy the timer's handle
    tick();
  }
  now_ = target;
}

size_t ManualScheduler::liveTimers() const {
  return static_cast<size_t>(
      std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return t->live; }));
}

}  // namespace zarnivel
