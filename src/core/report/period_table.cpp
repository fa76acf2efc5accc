/*
 * Builds and prints the daily, monthly and per-project cost tables. buildPeriodTable takes records
 * sorted by date, keeps by binary search those inside the range's local days, then cuts them into
 * runs of one local day or month or groups them by project folder, each row with per-model
 * sub-rows, and sums a total. writePeriodTable lays the rows out for an 80-column terminal,
 * shortening counts and cutting labels when the numbers leave too little room.
 */
#include "core/report/period_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "core/platform/instant.h"
#include "core/platform/iso_date.h"
#include "core/platform/local_date.h"
#include "core/platform/unicode.h"
#include "core/pricing/pricing.h"
#include "core/records/money.h"
#include "core/report/terminal_text.h"
#include "core/store/grouping.h"
#include "core/store/store.h"

namespace zarnivel {

namespace {

// The line width the table aims at; labels are cut and counts shortened to keep within it.
constexpr size_t kWidth = 80;
constexpr std::string_view kSeparator = "  ";
constexpr std::string_view kIndent = "  ";
// A label column never gets narrower than a date's when it must be cut.
constexpr size_t kNarrowestLabel = 10;

TableRow rowOf(const Bucket& bucket) {
  TableRow row;
  row.label = bucket.id;
  row.requests = bucket.count;
  row.tokens = bucket.tokens;
  row.cost = bucket.cost;
  return row;
}

// Sums requests, tokens (saturating) and cost over `records`, and adds one sub-row per model from
// grouping::byModel.
TableRow summary(std::string label, std::span<const UsageRecord> records) {
  TableRow row;
  row.label = std::move(label);
  for (const UsageRecord& record : records) {
    ++row.requests;
    row.tokens += record.tokens;
    row.cost += record.cost;
  }
  for (const Bucket& bucket : grouping::byModel(records))
    row.models.push_back(rowOf(bucket));
  return row;
}

// Cuts `sorted` into runs of records whose local period (from `periodOf`, which
// gives the period's [start, end) for an instant) is the same.
template <class PeriodOf>
std::vector<TableRow> runs(std::span<const UsageRecord> sorted, PeriodOf&& periodOf) {
  std::vector<TableRow> rows;
  size_t i = 0;
  while (i < sorted.size()) {
    // As `sorted` is ordered by date, lower_bound from i finds the first record at or after the
    // period's end; e.g. with records at 10:00 and 23:00 of one day and 01:00 of the next, the
    // first run takes two records and the next starts at 01:00.
    const auto [start, end, label] = periodOf(sorted[i].date);
    auto stop = std::lower_bound(sorted.begin() + static_cast<std::ptrdiff_t>(i), sorted.end(), end,
                                 [](const UsageRecord& r, Instant t) { return r.date < t; });
    size_t j = static_cast<size_t>(stop - sorted.begin());
    if (j == i) j = i + 1;  // a period that ends where it starts cannot hold the record
    rows.push_back(summary(label, sorted.subspan(i, j - i)));
    i = j;
  }
  return rows;
}

// Rows come from grouping::byProjectFolder; a second grouping by folder and short model name then
// hangs each model sub-row under its folder's row.
std::vector<TableRow> projectRows(std::span<const UsageRecord> records) {
  std::vector<TableRow> rows;
  for (const Bucket& bucket : grouping::byProjectFolder(records))
    rows.push_back(rowOf(bucket));
  // The views point into the rows' labels; rows is not resized after this, so they stay valid.
  std::unordered_map<std::string_view, size_t> rowOfFolder;
  for (size_t i = 0; i < rows.size(); ++i)
    rowOfFolder.emplace(rows[i].label, i);
  // Folder and model joined by a NUL, which neither holds as a log writes them;
  // the buckets come highest cost first, so each folder's models do too.
  std::unordered_map<std::string_view, std::string> shortNames;
  // One buffer serves every key, so the view keyOf returns is overwritten by its next call.
  std::string key;
  auto keyOf = [&](const UsageRecord& r) -> std::string_view {
    // Pricing::shortName runs once per distinct model text; the cache is keyed by views into the
    // records' own texts.
    auto found = shortNames.find(r.model.view());
    if (found == shortNames.end())
      found = shortNames.emplace(r.model.view(), Pricing::shortName(r.model)).first;
    key.assign(lastPathComponent(r.project));
    key += '\0';
    key += found->second;
    return key;
  };
  for (const Bucket& bucket : grouping::group(records, keyOf)) {
    // The part before the NUL is the folder, which finds the row; a folder without a row is
    // skipped, and the part after the NUL becomes the sub-row's label.
    const size_t nul = bucket.id.find('\0');
    const auto row = rowOfFolder.find(std::string_view(bucket.id).substr(0, nul));
    if (row == rowOfFolder.end()) continue;
    TableRow model = rowOf(bucket);
    model.label = bucket.id.substr(nul + 1);
    rows[row->second].models.push_back(std::move(model));
  }
  return rows;
}

struct Period {
  Instant start;
  Instant end;
  std::string label;
};

// ---- Text ----

std::string integer(int64_t value) {
  // 24 bytes hold any int64_t with its sign; should to_chars fail, the text is empty.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

// A count in at most five characters: exact below 100,000, else three
// significant figures or fewer with k, M, G, T, P or E.
std::string compactCount(int64_t value) {
  // E.g. 99,999 stays "99999"; 1,234,567 is 1234.6k, too big, so 1.23M, written "1.2M"; 45,678,901
  // gives "46M"; 999,600 is 999.6k, not below 999.5, so it becomes "1.0M" rather than "1000k".
  if (value < 100000 && value > -100000) return integer(value);
  static constexpr std::array kUnits{'k', 'M', 'G', 'T', 'P', 'E'};
  double scaled = static_cast<double>(value);
  for (char unit : kUnits) {
    scaled /= 1000;
    const double size = scaled < 0 ? -scaled : scaled;
    // The last unit takes any size; the int64_t maximum comes out as "9.2E".
    if (size < 999.5 || unit == kUnits.back()) {
      char text[32];
      std::snprintf(text, sizeof text, size < 9.95 ? "%.1f%c" : "%.0f%c", scaled, unit);
      return text;
    }
  }
  return integer(value);
}

// Columns on a terminal: one per code point but the combining diacritical
// marks (U+0300-U+036F), which holds for digits, dates and the Latin texts of
// model and folder names.
size_t columns(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // U+0300-U+036F are encoded as 0xCC 0x80-0xBF and 0xCD 0x80-0xAF, so such a lead byte counts
    // nothing and its continuation byte is skipped above.
    if ((byte == 0xCC && next >= 0x80) || (byte == 0xCD && next < 0xB0)) continue;
    ++count;
  }
  return count;
}

std::string padLeft(const std::string& text, size_t width) {
  const size_t used = columns(text);
  // Text already as wide or wider is returned whole, never cut.
  return used >= width ? text : std::string(width - used, ' ') + text;
}

std::string padRight(const std::string& text, size_t width) {
  const size_t used = columns(text);
  return used >= width ? text : text + std::string(width - used, ' ');
}

constexpr std::array<std::string_view, 6> kNumberHeaders{"Requests",    "Input",      "Output",
                                                         "Cache write", "Cache read", "Cost"};

std::array<std::string, 6> numberCells(const TableRow& row, bool compact) {
  auto count = [&](int64_t value) { return compact ? compactCount(value) : integer(value); };
  // Requests are always exact; the cache-write column is the saturating sum of both lifetimes.
  return {integer(row.requests),       count(row.tokens.input),
          count(row.tokens.output),    count(saturatingAdd(row.tokens.write5m, row.tokens.write1h)),
          count(row.tokens.cacheRead), money(row.cost)};
}

std::string title(const PeriodTable& table) {
  std::string text = table.kind == TableKind::Daily     ? "Cost per local day"
                     : table.kind == TableKind::Monthly ? "Cost per month"
                                                        : "Cost per project";
  // A given range bound wins over the first or last day with records; with neither on both sides
  // the title says there are no requests.
  const std::string from = table.range.since ? isoDateText(*table.range.since) : table.firstDay;
  const std::string to = table.range.until ? isoDateText(*table.range.until) : table.lastDay;
  if (from.empty() && to.empty()) return text + ": no requests";
  if (from.empty()) return text + ", up to " + to;
  if (to.empty()) return text + ", from " + from;
  return text + ", " + from + " to " + to;
}

}  // namespace

const char* tableKindName(TableKind kind) {
  switch (kind) {
    case TableKind::Daily:
      return "daily";
    case TableKind::Monthly:
      return "monthly";
    case TableKind::Projects:
      return "projects";
  }
  // Reached only by a value outside the three kinds.
  return "daily";
}

InstantRange instantsOf(const TableRange& range, const LocalCalendar& calendar) {
  InstantRange instants{kDistantPast, kFarFuture};
  if (range.since) instants.from = startOfLocalDate(calendar, *range.since);
  // The until day is inclusive: the range ends at the local start of the day after it, so records
  // late on that day stay in.
  if (range.until)
    instants.to = startOfLocalDate(calendar, civilFromDays(daysFromCivil(*range.until) + 1));
  return instants;
}

PeriodTable buildPeriodTable(std::span<const UsageRecord> sorted, TableKind kind,
                             const TableRange& range, const LocalCalendar& calendar) {
  PeriodTable table;
  table.kind = kind;
  table.range = range;
  const InstantRange instants = instantsOf(range, calendar);
  const auto before = [](const UsageRecord& r, Instant t) { return r.date < t; };
  // Two binary searches on the date order give covered = the records with from <= date < to.
  const auto first = std::lower_bound(sorted.begin(), sorted.end(), instants.from, before);
  const auto last = std::lower_bound(first, sorted.end(), instants.to, before);
  const std::span<const UsageRecord> covered(first, last);

  if (!covered.empty()) {
    // These days of the records themselves stand in the title for an open side of the range.
    table.firstDay = calendar.dayText(covered.front().date);
    table.lastDay = calendar.dayText(covered.back().date);
  }
  switch (kind) {
    case TableKind::Daily:
      table.rows = runs(covered, [&](Instant t) {
        const Instant start = calendar.startOfDay(t);
        return Period{start, startOfNextDay(calendar, start), calendar.dayText(start)};
      });
      break;
    case TableKind::Monthly:
      table.rows = runs(covered, [&](Instant t) {
        const Instant start = calendar.startOfMonth(t);
        // The month's label is the first seven characters of its first day's text.
        return Period{start, startOfNextMonth(calendar, t), calendar.dayText(start).substr(0, 7)};
      });
      break;
    case TableKind::Projects:
      table.rows = projectRows(covered);
      break;
  }
  table.total = summary("Total", covered);
  return table;
}

void writePeriodTable(std::ostream& out, const PeriodTable& table, bool byModel) {
  // Every line of the table: its label (indented for a model) and its numbers.
  struct Line {
    std::string label;
    const TableRow* row;
  };
  std::vector<Line> lines;
  auto add = [&](const TableRow& row) {
    lines.push_back({printable(row.label), &row});
    if (byModel)
      for (const TableRow& model : row.models)
        lines.push_back({std::string(kIndent) + printable(model.label), &model});
  };
  for (const TableRow& row : table.rows)
    add(row);
  // Index of the total's first line, where the dashed rule goes.
  const size_t totalFrom = lines.size();
  add(table.total);

  const std::string header = table.kind == TableKind::Daily     ? "Day"
                             : table.kind == TableKind::Monthly ? "Month"
                                                                : "Project";
  // Each column is as wide as its header or its widest cell, measured in bytes.
  auto widthsFor = [&](bool compact) {
    std::array<size_t, 6> widths{};
    for (size_t c = 0; c < widths.size(); ++c)
      widths[c] = kNumberHeaders[c].size();
    for (const Line& line : lines) {
      const auto cells = numberCells(*line.row, compact);
      for (size_t c = 0; c < widths.size(); ++c)
        widths[c] = std::max(widths[c], cells[c].size());
    }
    return widths;
  };
  auto numbersWidth = [](const std::array<size_t, 6>& widths) {
    size_t sum = 0;
    for (size_t width : widths)
      sum += kSeparator.size() + width;
    return sum;
  };
  bool compact = false;
  std::array<size_t, 6> widths = widthsFor(false);
  // Compact counts are used only when exact ones would leave fewer than kNarrowestLabel columns
  // for the label.
  if (numbersWidth(widths) + kNarrowestLabel > kWidth) {
    compact = true;
    widths = widthsFor(true);
  }
  size_t labelWidth = header.size();
  for (const Line& line : lines)
    labelWidth = std::max(labelWidth, columns(line.label));
  const size_t room = kWidth > numbersWidth(widths) ? kWidth - numbersWidth(widths) : 0;
  // The label gets the room left, but never less than kNarrowestLabel, so a line can pass kWidth
  // when the numbers are wide.
  labelWidth = std::min(labelWidth, std::max(room, kNarrowestLabel));

  auto cut = [&](const std::string& label) {
    if (columns(label) <= labelWidth) return label;
    // A label too wide keeps a prefix sized labelWidth - 1 by unicode::graphemePrefix and ends in
    // a one-column ellipsis.
    return unicode::graphemePrefix(label, labelWidth - 1) + "\u2026";
  };
  auto write = [&](const std::string& label, const std::array<std::string, 6>& cells) {
    std::string text = padRight(cut(label), labelWidth);
    for (size_t c = 0; c < cells.size(); ++c)
      text += std::string(kSeparator) + padLeft(cells[c], widths[c]);
    out << text << '\n';
  };

  out << title(table) << '\n';
  std::array<std::string, 6> headers;
  for (size_t c = 0; c < headers.size(); ++c)
    headers[c] = std::string(kNumberHeaders[c]);
  write(header, headers);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The rule spans label and number columns, separators included.
    if (i == totalFrom) out << std::string(labelWidth + numbersWidth(widths), '-') << '\n';
    write(lines[i].label, numberCells(*lines[i].row, compact));
  }
}

}  // namespace zarnivel
