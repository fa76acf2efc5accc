#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/platform/calendar.h"
#include "core/platform/instant.h"
#include "core/records/usage_record.h"
#include "core/store/settings.h"

// One calendar month's cost per local day and per client: the figures of the
// Clients window's daily chart. Costs are list-price costs before any markup,
// the same figure as the Clients section's "cost" column.
namespace zarnivel {

struct DailyCosts {
  struct Day {
    Instant start = 0;   // first instant of the local day (23, 24 or 25 hours long)
    int number = 0;      // day of the month as the calendar writes it, 1…31
    bool begun = false;  // false for the days after today
    friend bool operator==(const Day&, const Day&) = default;
  };
  struct Client {
    std::string name;            // as in the Clients section, "Unassigned" for no rule
    double total = 0;            // the month's cost, summed in record order
    std::vector<double> perDay;  // one entry per day of `days`
    friend bool operator==(const Client&, const Client&) = default;
  };

  std::vector<Day> days;  // every local day of the month, in order
  // Every client with a record in the month, in the Clients section's order
  // (highest total first, equal totals by name in byte order), except that
  // "Unassigned" always comes last.
  std::vector<Client> clients;

  // The sum over the clients of one day's cost, in client order.
  double dayTotal(size_t day) const;
  // The day with the highest total (the first of equal ones); absent when no
  // day has a cost above zero.
  std::optional<size_t> busiestDay() const;
};

// The figures for the local calendar month containing `month`, from `sorted`
// (records sorted by date, oldest first: the store's records, the ledger's kept
// ones included). Days are the calendar's own, so a day in a change of daylight
// saving time has its 23 or 25 hours; a day is begun when it starts at or before
// `now`. Each record of the month is counted once, on its day, for the client
// its project matches (grouping::clientOf), so that each client's day costs add
// up to its month total in the Clients section; a record dated after `now` (a
// clock set wrong) still counts on its day. One pass over the month's records.
// Reads only its arguments; may run on any thread that may use `calendar`.
DailyCosts dailyCostsByClient(std::span<const UsageRecord> sorted,
                              const std::vector<ClientRule>& rules, Instant month, Instant now,
                              const LocalCalendar& calendar);

}  // namespace zarnivel
