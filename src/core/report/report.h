#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "core/platform/instant.h"
#include "core/store/store.h"

// The text report of `--report`: one synchronous scan of every log, a short
// summary written line by line, nothing kept afterwards. Never throws on bad or
// missing input: no logs give a report of zeros.
namespace zarnivel::Report {

// Builds a passive store in `env` (the settings folder is created and the
// settings read as for any store; no timer, no background work, no
// notification permission), scans once on the calling thread and writes the
// report to `out`, then writes what the usage ledger lacks. When records of
// deleted logs came from the ledger, the amounts include them, the first line
// still counts only the scanned ones, and one more line ends the report:
// "Kept from deleted logs: N requests, $X". With a share folder in the
// settings, other computers' new records are read from it before the report
// and this computer's are written to it after the ledger; when records of
// other computers are in the figures, one more line follows: "From other
// computers: N requests, $X" (neither line counts in the first). When Claude
// Code's readings of the limits were in use (they set the window and the
// week), a last line names them: "Limits from Claude Code at 10:42: window
// 42%, week 15%". When there is no record at all,
// the report ends with the line of emptyStateLine() instead, naming the
// folders looked in. The objects `env` refers to must outlive the call.
void run(std::ostream& out, StoreEnvironment env);
// The same, saying on `err` (once, after the report) when what the ledger
// lacks could not be written to it.
// With `rescan`, every log is read from its start (Store::scanNow).
void run(std::ostream& out, std::ostream& err, StoreEnvironment env, bool rescan = false);

// The same in the real world: system clock, the process's time zone and
// locale, the home and settings folders of the environment, written to
// standard output. Ignores SIGPIPE for the rest of the process: when standard
// output is a pipe whose reader has gone, the writing stops quietly. Meant to be called once, just
// before the process exits: it leaves what it allocated to the exit.
void run(bool rescan = false);

// "ends yyyy-MM-dd HH:mm:ss +0000" with the window's end in UTC, or "none".
std::string windowText(const std::optional<Window>& window);

}  // namespace zarnivel::Report
