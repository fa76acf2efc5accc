#pragma once

#include <memory>
#include <string>

#include "core/platform/notifier.h"
#include "core/platform/scheduler.h"

// The outside world of a store built without autoStart, for benchmarks:
// nothing is ever scheduled, background work runs at once on the caller's
// thread and notifications go nowhere.
namespace zarnivel::bench {

class NoTimer final : public RepeatingTimer {};

class IdleScheduler final : public Scheduler {
 public:
  std::unique_ptr<RepeatingTimer> scheduleRepeating(double, Task) override {
    return std::make_unique<NoTimer>();
  }
  void runInBackground(Task work) override { work(); }
  void postToMain(Task task) override { task(); }
};

class SilentNotifier final : public Notifier {
 public:
  void requestPermission() override {}
  void post(const std::string&, const std::string&, const std::string&) override {}
};

}  // namespace zarnivel::bench
