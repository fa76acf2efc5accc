#pragma once

#include <ostream>

#include "core/report/period_table.h"
#include "core/store/store.h"

// `--daily`, `--monthly` and `--projects`: one scan of the store (the
// ledger's kept records and other computers' included), the table written to
// standard output as text or JSON, then the ledger saved as `--report` does.
namespace zarnivel::table_command {

struct Request {
  TableKind kind = TableKind::Daily;
  TableRange range;
  bool byModel = false;  // the text lists each row's models under it
  bool json = false;     // writeTableJson instead of the text
};

// Scans a passive store built in `env`, writes the table to `out` and ledger
// problems to `err`. Returns 0.
int run(std::ostream& out, std::ostream& err, StoreEnvironment env, const Request& request);

// The same in the real world, to standard output (see one_shot::run).
int run(const Request& request);

}  // namespace zarnivel::table_command
