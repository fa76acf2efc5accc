/*
 * Bundles a clock, a calendar, paths, an unrun scheduler and a silent notifier into a
 * StoreEnvironment, and lazily builds one passive Store on top of it.
 */
#include "core/store/passive_world.h"

#include <utility>

namespace zarnivel {

// `ownCalendar_` is declared before `calendar_`, so it exists when `calendar_` binds to it.
PassiveWorld::PassiveWorld()
    : ownCalendar_(makeIcuCalendar()),
      clock_(SystemClock::instance()),
      calendar_(*ownCalendar_),
      paths_(Paths::fromEnvironment()) {}

PassiveWorld::PassiveWorld(const Clock& clock, const LocalCalendar& calendar, Paths paths)
    : clock_(clock), calendar_(calendar), paths_(std::move(paths)) {}

PassiveWorld::~PassiveWorld() = default;

StoreEnvironment PassiveWorld::environment() {
  return environment(scheduler_);
}

StoreEnvironment PassiveWorld::environment(Scheduler& scheduler) {
  return {clock_, calendar_, paths_, scheduler, notifier_};
}

Store& PassiveWorld::store() {
  if (!store_) store_ = std::make_unique<Store>(StoreMode::Passive, environment());
  return *store_;
}

PassiveWorld& PassiveWorld::process() {
  // Allocated once and never deleted, so the world and its store last until the process exits.
  static PassiveWorld* world = new PassiveWorld;
  return *world;
}

}  // namespace zarnivel
