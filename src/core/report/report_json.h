#pragma once

#include <ostream>

#include "core/report/period_table.h"

// The machine-readable form of a cost table (`--json`). Version 1:
//
//   {"format": "zarnivel-table", "version": 1,
//    "table": "daily" | "monthly" | "projects",
//    "since": "2025-03-08" | null, "until": "2025-03-14" | null,
//    "first_day": "2025-03-08" | null, "last_day": "2025-03-13" | null,
//    "rows": [ROW...], "total": ROW}
//
//   ROW:  {"period" (daily, monthly) or "project" (projects): "2025-03-08",
//          "requests": 3, "input_tokens": 1200, "output_tokens": 340,
//          "cache_write_tokens": 0, "cache_read_tokens": 5000,
//          "cost_usd": 1.2345, "models": [MODEL...]}
//   MODEL: the same with "model": "Opus 4.5" in place of the period and no
//          "models".
//
// "since" and "until" are the range asked for; "first_day" and "last_day" the
// local days of the first and last request covered. Periods and days are local
// calendar days ("yyyy-MM-dd") and months ("yyyy-MM"); the total row has no
// period. Counts are integers, costs numbers in dollars at list prices
// (without markup) with full precision; rows come in the table's order and
// "models" is always present, highest cost first, whether or not the text
// table lists them. Within a version keys are only ever added, never renamed
// or removed. Texts that are not UTF-8 have the bad bytes replaced by U+FFFD.
namespace zarnivel {

inline constexpr int kTableJsonVersion = 1;

// Writes `table` as one JSON document, indented by two spaces and ended by a
// line feed.
void writeTableJson(std::ostream& out, const PeriodTable& table);

}  // namespace zarnivel
