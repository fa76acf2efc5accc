#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/platform/notifier.h"
#include "core/platform/scheduler.h"
#include "core/platform/uuid.h"
#include "core/store/settings.h"

// The outside world of a passive store, for benchmarks:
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

// Eight client rules matching the generator's project folders in several ways
// (case, a leading "/", a trailing "-"), so grouping by client does real work.
inline std::vector<ClientRule> sampleClientRules() {
  const char* clients[][2] = {
      {"Acme", "acme"},   {"Globex", "globex"}, {"Initech", "initech"}, {"Umbrella", "umbrella-"},
      {"Hooli", "HOOLI"}, {"Stark", "/stark"},  {"Wayne", "wayne-web"}, {"Tyrell", "tyrell"}};
  std::vector<ClientRule> rules;
  for (auto& c : clients)
    rules.push_back({Uuid::random(), c[0], c[1]});
  return rules;
}

}  // namespace zarnivel::bench
