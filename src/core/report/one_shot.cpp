#include "core/report/one_shot.h"

#include <csignal>
#include <iostream>
#include <string>
#include <utility>

#include "core/platform/calendar.h"
#include "core/platform/clock.h"
#include "core/platform/manual_scheduler.h"
#include "core/report/terminal_text.h"

namespace zarnivel::one_shot {

namespace {

// Posts nothing: a command-line run never shows a notification.
class SilentNotifier final : public Notifier {
 public:
  void requestPermission() override {}
  void post(const std::string&, const std::string&, const std::string&) override {}
};

int runWith(Store& store, std::ostream& err, const Command& command) {
  store.scanNow();
  const int status = command(store);
  store.saveHistory();
  tellLedgerProblem(err, store);
  return status;
}

}  // namespace

void tellLedgerProblem(std::ostream& err, Store& store) {
  for (const std::string& kept : store.takeLedgerSetAside()) {
    err << "zarnivel: " << printable(store.environment().paths.ledgerPath())
        << " was no usable ledger; it was moved to " << printable(kept) << '\n';
  }
  const std::string problem = store.ledgerProblem();
  if (problem.empty()) return;
  err << "zarnivel: the usage ledger " << printable(store.environment().paths.ledgerPath())
      << " cannot be written (" << problem
      << "): its records still count, this run's are not kept\n";
}

int run(StoreEnvironment env, std::ostream& err, const Command& command) {
  Store store(StoreMode::Passive, env);
  return runWith(store, err, command);
}

int run(const Command& command) {
  std::signal(SIGPIPE, SIG_IGN);
  // The store and its world are left to the exit instead of handing hundreds
  // of thousands of records back to the allocator one by one; static pointers
  // keep them reachable for leak checkers.
  static ManualScheduler* scheduler = nullptr;  // never run: no timer, no background work
  static SilentNotifier* notifier = nullptr;
  static LocalCalendar* calendar = nullptr;
  static Store* store = nullptr;
  scheduler = new ManualScheduler;
  notifier = new SilentNotifier;
  calendar = makeIcuCalendar().release();
  store = new Store(StoreMode::Passive, {SystemClock::instance(), *calendar,
                                         Paths::fromEnvironment(), *scheduler, *notifier});
  return runWith(*store, std::cerr, command);
}

}  // namespace zarnivel::one_shot
