#pragma once

#include <ostream>
#include <string>

#include "core/platform/civil_date.h"
#include "core/store/store.h"

// `--export-csv=YYYY-MM [--output=FILE]`: the Clients window's export of one
// local calendar month (Store::exportCSV), byte for byte, from one scan of the
// store (the ledger's kept records and other computers' included).
namespace zarnivel::csv_command {

// The file name the Clients window proposes for the month starting at
// `monthStart`: "AI-usage-" + the calendar's numeric month and year with every
// "/" made "-" + ".csv" ("AI-usage-03-2025.csv" in U.S. English).
std::string defaultFileName(const LocalCalendar& calendar, Instant monthStart);

// Scans a passive store built in `env` and exports the month of `month` (its
// day is not used): to `out` when `output` is "-", else written atomically to
// the file `output`, or to defaultFileName() in the working folder when
// `output` is empty. An `output` that exists and is neither a regular file nor
// a folder (a device such as /dev/null, a named pipe) is written to in place,
// never replaced. A file that cannot be written is left as it was and named
// on `err` with the reason; the result is then 1, else 0. Ledger problems go
// to `err` as well.
int run(std::ostream& out, std::ostream& err, StoreEnvironment env, CivilDate month,
        const std::string& output);

// The same in the real world, `-` meaning standard output (see one_shot::run).
int run(CivilDate month, const std::string& output);

}  // namespace zarnivel::csv_command
