#pragma once

#include <functional>
#include <ostream>

#include "core/store/store.h"

// One command-line run over the store: a passive store (no timer, no
// background work, no notification permission) scans once on the calling
// thread, so its records hold the logs, the ledger's records of deleted logs
// and, with a share folder in the settings, other computers' records; a
// command writes from it; then what the ledger lacks is written and its
// problems are told.
namespace zarnivel::one_shot {

// What a command writes from the scanned store; returns the exit status.
using Command = std::function<int(Store& store)>;

// Builds the store in `env`, scans, runs `command`, saves the history and
// tells `err` of ledger problems (tellLedgerProblem). Returns the command's
// status. The objects `env` refers to must outlive the call.
int run(StoreEnvironment env, std::ostream& err, const Command& command);

// The same in the real world: system clock, the process's time zone and
// locale, the home and settings folders of the environment, problems told on
// standard error. Ignores SIGPIPE for the rest of the process, so that a
// reader that went away ends the writing quietly. Meant to be called once,
// just before the process exits: it leaves what it allocated to the exit.
int run(const Command& command);

// One line when the ledger kept nothing of this run, one for each file found
// at the ledger's path that was no ledger and was moved aside, and one when
// this computer took a new id for sharing (ShareStatus::notice).
void tellLedgerProblem(std::ostream& err, Store& store);

}  // namespace zarnivel::one_shot
