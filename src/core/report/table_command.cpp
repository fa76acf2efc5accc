/*
 * Both entry points hand one_shot::run the same writer. It builds the chosen table from all the
 * store's records with the store's calendar and writes it as JSON or as text.
 */
#include "core/report/table_command.h"

#include <iostream>

#include "core/report/one_shot.h"
#include "core/report/report_json.h"

namespace zarnivel::table_command {

namespace {

one_shot::Command writer(std::ostream& out, const Request& request) {
  // The stream is captured by reference, so it must outlive the command; the request is copied.
  return [&out, request](Store& store) {
    const PeriodTable table = buildPeriodTable(store.records(), request.kind, request.range,
                                               store.environment().calendar);
    if (request.json)
      writeTableJson(out, table);
    else
      writePeriodTable(out, table, request.byModel);
    out.flush();
    return 0;
  };
}

}  // namespace

int run(std::ostream& out, std::ostream& err, StoreEnvironment env, const Request& request) {
  return one_shot::run(env, err, writer(out, request));
}

int run(const Request& request) {
  return one_shot::run(writer(std::cout, request));
}

}  // namespace zarnivel::table_command
