#include "core/store/daily_costs.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "core/store/grouping.h"
#include "core/store/time_figures.h"

namespace zarnivel {

namespace {

// A day is 23 to 25 hours long, so the start of the day containing the
// instant 36 hours after a day's start is the next day's start.
constexpr double kIntoNextDay = 36 * kSecondsPerHour;

// The day of the month from "yyyy-MM-dd".
int dayNumber(const std::string& dayText) {
  const size_t dash = dayText.rfind('-');
  if (dash == std::string::npos) return 0;
  int number = 0;
  for (size_t i = dash + 1; i < dayText.size(); ++i) {
    if (dayText[i] < '0' || dayText[i] > '9') return 0;
    number = number * 10 + (dayText[i] - '0');
  }
  return number;
}

}  // namespace

double DailyCosts::dayTotal(size_t day) const {
  double sum = 0;
  for (const Client& client : clients)
    sum += client.perDay[day];
  return sum;
}

std::optional<size_t> DailyCosts::busiestDay() const {
  std::optional<size_t> busiest;
  double highest = 0;
  for (size_t day = 0; day < days.size(); ++day) {
    const double total = dayTotal(day);
    if (total > highest) {
      highest = total;
      busiest = day;
    }
  }
  return busiest;
}

DailyCosts dailyCostsByClient(std::span<const UsageRecord> sorted,
                              const std::vector<ClientRule>& rules, Instant month, Instant now,
                              const LocalCalendar& calendar) {
  DailyCosts result;
  const Instant start = calendar.startOfMonth(month);
  const Instant end = startOfNextMonth(calendar, start);
  std::vector<Instant> starts;  // the days' starts, then the month's end
  for (Instant day = start; day < end;) {
    starts.push_back(day);
    result.days.push_back({day, dayNumber(calendar.dayText(day)), day <= now});
    const Instant next = calendar.startOfDay(day + kIntoNextDay);
    if (!(next > day)) break;
    day = next;
  }
  starts.push_back(end);
  const size_t dayCount = result.days.size();
  if (dayCount == 0) return result;

  // Clients are numbered as they are met; a project text's client is worked
  // out once per identity of the text (and once per distinct content by the
  // matcher).
  grouping::ClientMatcher matcher(rules);
  std::unordered_map<std::string_view, uint32_t> clientByName;
  std::unordered_map<const void*, uint32_t> clientByProject;
  const void* lastProject = nullptr;
  uint32_t client = 0;
  size_t day = 0;
  for (const UsageRecord& record : figures::records(sorted, start, end)) {
    const void* project = record.project.identity();
    if (project != lastProject) {
      auto known = clientByProject.find(project);
      if (known == clientByProject.end()) {
        const std::string_view name = matcher.client(record.project);
        auto [entry, added] =
            clientByName.emplace(name, static_cast<uint32_t>(result.clients.size()));
        if (added) result.clients.push_back({std::string(name), 0, std::vector<double>(dayCount)});
        known = clientByProject.emplace(project, entry->second).first;
      }
      client = known->second;
      lastProject = project;
    }
    // Records come in date order, so the day mostly stays or moves forward by one.
    if (record.date < starts[day] || record.date >= starts[day + 1]) {
      day = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end() - 1, record.date) -
                                starts.begin()) -
            1;
    }
    DailyCosts::Client& c = result.clients[client];
    c.total += record.cost;
    c.perDay[day] += record.cost;
  }

  std::sort(result.clients.begin(), result.clients.end(),
            [](const DailyCosts::Client& a, const DailyCosts::Client& b) {
              const bool aLast = a.name == grouping::kUnassigned;
              const bool bLast = b.name == grouping::kUnassigned;
              if (aLast != bLast) return bLast;
              if (a.total != b.total) return a.total > b.total;
              return a.name < b.name;
            });
  return result;
}

}  // namespace zarnivel
