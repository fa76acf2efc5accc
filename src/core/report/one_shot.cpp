/*
 * Runs one command-line report: a passive store scans once, the command writes from it, the
 * history is saved, and then ledger notices and problems go to the error stream.
 */
#include "core/report/one_shot.h"

#include <csignal>
#include <iostream>
#include <string>
#include <utility>

#include "core/report/terminal_text.h"
#include "core/store/passive_world.h"

namespace zarnivel::one_shot {

namespace {

int runWith(Store& store, std::ostream& err, const Command& command) {
  store.scanNow();
  const int status = command(store);
  // Saving comes before the telling, so tellLedgerProblem reads the store as the save left it.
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
  if (const std::string& notice = store.shareStatus().notice; !notice.empty())
    err << "zarnivel: " << printable(notice) << '\n';
  const std::string problem = store.ledgerProblem();
  // With no problem, only the set-aside and share lines, if any, have been written.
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
  // Ignoring SIGPIPE makes a write to a closed pipe fail with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // The process's world: its store is left to the exit.
  return runWith(PassiveWorld::process().store(), std::cerr, command);
}

}  // namespace zarnivel::one_shot
