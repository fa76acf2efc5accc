#pragma once

#include <memory>
#include <string>

#include "core/platform/calendar.h"
#include "core/platform/clock.h"
#include "core/platform/manual_scheduler.h"
#include "core/platform/notifier.h"
#include "core/platform/paths.h"
#include "core/platform/scheduler.h"
#include "core/store/store.h"

namespace zarnivel {

// Posts nothing and asks for nothing: outside the tray, which owns the
// notifications, no run ever shows one.
class SilentNotifier final : public Notifier {
 public:
  void requestPermission() override {}
  void post(const std::string&, const std::string&, const std::string&) override {}
};

// The outside world of a passive store: a clock, a calendar, the folders, a
// scheduler that is never run (a passive store schedules nothing and scans on
// the calling thread) and a silent notifier. The report, the tables, the CSV
// export, the status bar commands and the benchmarks all build their store in
// one. Not copyable: stores refer to it.
class PassiveWorld {
 public:
  // The process's own world: the system clock, the process's time zone and
  // locale, the folders of the environment.
  PassiveWorld();
  // A world of the given clock, calendar and folders; the clock and the
  // calendar must outlive it.
  PassiveWorld(const Clock& clock, const LocalCalendar& calendar, Paths paths);
  ~PassiveWorld();
  PassiveWorld(const PassiveWorld&) = delete;
  PassiveWorld& operator=(const PassiveWorld&) = delete;

  // This world, for a store; it refers to this object.
  StoreEnvironment environment();
  // This world with another scheduler (a loop that refreshes a store on its
  // own thread scheduler); `scheduler` must outlive the store.
  StoreEnvironment environment(Scheduler& scheduler);

  const Clock& clock() const { return clock_; }
  const LocalCalendar& calendar() const { return calendar_; }
  const Paths& paths() const { return paths_; }
  Notifier& notifier() { return notifier_; }

  // The passive store of this world, built on the first call (see Store's
  // constructor: the settings are read, nothing is scanned) and destroyed with
  // the world.
  Store& store();

  // The process's world (as PassiveWorld()), built on the first call and never
  // destroyed: a command that ends the process right after its output leaves
  // the store and its hundreds of thousands of records to the exit instead of
  // handing them back to the allocator one by one. It stays reachable for leak
  // checkers. Main thread.
  static PassiveWorld& process();

 private:
  std::unique_ptr<LocalCalendar> ownCalendar_;
  const Clock& clock_;
  const LocalCalendar& calendar_;
  Paths paths_;
  ManualScheduler scheduler_;
  SilentNotifier notifier_;
  // Last, so that it goes first: it refers to the rest.
  std::unique_ptr<Store> store_;
};

}  // namespace zarnivel
