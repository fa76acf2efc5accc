#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/platform/calendar.h"
#include "core/platform/civil_date.h"
#include "core/records/usage_record.h"

// The cost tables of `--daily`, `--monthly` and `--projects`: the records of a
// range of local days cut into local days, local calendar months or project
// folders, each row with its requests, token counts and list-price cost, and
// per short model name. Built from the store's records (kept and shared ones
// included); reads only its arguments and keeps nothing. Costs never include
// the markup.
namespace zarnivel {

enum class TableKind {
  Daily,     // one row per local day with requests, oldest first
  Monthly,   // one row per local calendar month with requests, oldest first
  Projects,  // one row per project folder (last path component), highest cost first
};

// Which records a table covers: those whose local day lies from `since` to
// `until`, both included; an absent bound leaves that side open.
struct TableRange {
  std::optional<CivilDate> since;
  std::optional<CivilDate> until;
};

struct TableRow {
  std::string label;  // "2025-03-08", "2025-03", a folder, a model's short name, "Total"
  int64_t requests = 0;
  Tokens tokens;    // sums saturate
  double cost = 0;  // dollars at list prices, summed in record order
  // One row per short model name, highest cost first (equal costs by name in
  // byte order); empty in the model rows themselves.
  std::vector<TableRow> models;
};

struct PeriodTable {
  TableKind kind = TableKind::Daily;
  TableRange range;      // as asked
  std::string firstDay;  // local day of the earliest record covered ("" when none)
  std::string lastDay;   // local day of the latest one
  std::vector<TableRow> rows;
  TableRow total;  // label "Total": every record covered, with its models
};

// The table of `sorted` (records sorted by date, oldest first, as the store
// keeps them) within `range`, days and months as `calendar` draws them (a day
// in a change of daylight saving time has its 23 or 25 hours). Each covered
// record counts in exactly one row and one model row of it; the total adds all
// of them in record order.
PeriodTable buildPeriodTable(std::span<const UsageRecord> sorted, TableKind kind,
                             const TableRange& range, const LocalCalendar& calendar);

// The instants [from, to) that `range` covers in `calendar`.
struct InstantRange {
  double from;
  double to;
};
InstantRange instantsOf(const TableRange& range, const LocalCalendar& calendar);

// The table as text for a terminal, at most 80 columns wide for any count up
// to 99 billion tokens in a row: a title naming the kind and the days covered,
// a header line, one line per row (with `byModel`, each followed by its model
// lines, indented), a rule and the total. Counts in plain decimal, amounts in
// the money format, both right-aligned; texts from the logs made printable
// and cut to fit.
void writePeriodTable(std::ostream& out, const PeriodTable& table, bool byModel);

// "daily", "monthly" or "projects".
const char* tableKindName(TableKind kind);

}  // namespace zarnivel
