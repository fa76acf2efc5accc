#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/platform/unicode.h"
#include "core/pricing/pricing.h"
#include "core/store/store.h"

// The monthly export: a detail table (one row per client, folder, local day and
// model) and, after an empty line, a totals table (one row per client). Numbers
// are written with std::to_chars, which never consults the locale, so the
// decimal separator is "." even in a process whose locale uses ",".

namespace zarnivel {

namespace {

constexpr std::string_view kDetailHeader =
    "client,project,date,model,requests,input_tokens,output_tokens,cache_write_tokens,"
    "cache_read_tokens,api_cost_usd,billable_usd\n";
constexpr std::string_view kTotalsHeader = "client,total_api_cost_usd,billable_usd\n";

// A text field: quoted, with every double quote inside doubled. A spreadsheet
// takes a cell that starts with = + - @, a tab or a carriage return as a
// formula, quoted or not: such a text starts with ' instead, which it shows as
// text. Control characters become U+FFFD.
void appendQuoted(std::string& line, std::string_view text) {
  line += '"';
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    line += '\'';
  for (char c : text) {
    if (c == '"') line += '"';
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      line += "\xEF\xBF\xBD";
      continue;
    }
    line += c;
  }
  line += '"';
}

void appendInteger(std::string& line, int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  line.append(buffer, ec == std::errc() ? end : buffer);
}

// `decimals` places, rounded from the exact binary value as printf's "%.Nf"
// rounds it.
void appendAmount(std::string& line, double value, int decimals) {
  // The largest double has 309 integer digits.
  char buffer[400];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  line.append(buffer, ec == std::errc() ? end : buffer);
}

struct DetailRow {
  std::string client;
  std::string_view folder;
  std::string day;
  std::string model;
  std::string order;  // NFC of client|folder|day|model, compared byte-wise
  int64_t requests = 0;
  Tokens tokens;
  double cost = 0.0;
};

// Identifies a group by its four parts; the lengths keep parts containing
// separators apart.
std::string groupId(std::string_view client, std::string_view folder, std::string_view day,
                    std::string_view model) {
  std::string id;
  id.reserve(client.size() + folder.size() + day.size() + model.size() + 24);
  for (std::string_view part : {client, folder, day, model}) {
    appendInteger(id, static_cast<int64_t>(part.size()));
    id += ':';
    id += part;
  }
  return id;
}

}  // namespace

void Store::exportCSV(Instant month, std::ostream& out) const {
  const LocalCalendar& calendar = env_.calendar;
  const Instant start = calendar.startOfMonth(month);
  const Instant end = startOfNextMonth(calendar, month);
  const std::span<const UsageRecord> inMonth = records(start, end);
  const double factor = settings_.markupPercent / 100 + 1;

  // Within one export a project's client cannot change; ask once per project,
  // and look the project up by content once per identity of its text.
  std::unordered_map<std::string_view, std::string> clients;
  std::unordered_map<const void*, const std::string*> clientByIdentity;
  auto clientOf = [&](const UsageRecord& r) -> const std::string& {
    auto [known, added] = clientByIdentity.try_emplace(r.project.identity(), nullptr);
    if (added) {
      auto it = clients.find(r.project);
      if (it == clients.end()) it = clients.emplace(r.project, client(r.project)).first;
      known->second = &it->second;
    }
    return *known->second;
  };
  // Short model names, once per identity of a model text.
  std::unordered_map<const void*, std::string> shortNames;
  auto shortNameOf = [&](const UsageRecord& r) -> const std::string& {
    auto [known, added] = shortNames.try_emplace(r.model.identity());
    if (added) known->second = Pricing::shortName(r.model);
    return known->second;
  };

  std::vector<DetailRow> rows;
  std::unordered_map<std::string, size_t> rowOf;
  for (const UsageRecord& r : inMonth) {
    const std::string& clientName = clientOf(r);
    const std::string_view folder = lastPathComponent(r.project);
    std::string day = calendar.dayText(r.date);
    const std::string& model = shortNameOf(r);
    auto [it, added] = rowOf.try_emplace(groupId(clientName, folder, day, model), rows.size());
    if (added) {
      DetailRow row;
      row.client = clientName;
      row.folder = folder;
      row.day = std::move(day);
      row.model = model;
      rows.push_back(std::move(row));
    }
    DetailRow& row = rows[it->second];
    row.requests += 1;
    row.tokens += r.tokens;
    row.cost += r.cost;
  }
  for (DetailRow& row : rows) {
    std::string joined = row.client;
    joined.append("|").append(row.folder).append("|").append(row.day).append("|");
    joined.append(row.model);
    row.order = unicode::toNfc(joined);
  }
  // UTF-8 byte order is code point order. Equal order texts (parts that differ
  // only in composition) keep the order of first appearance.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const DetailRow& a, const DetailRow& b) { return a.order < b.order; });

  std::string line;
  out << kDetailHeader;
  for (const DetailRow& row : rows) {
    line.clear();
    appendQuoted(line, row.client);
    line += ',';
    appendQuoted(line, row.folder);
    line += ',';
    appendQuoted(line, row.day);
    line += ',';
    appendQuoted(line, row.model);
    for (int64_t count :
         {row.requests, row.tokens.input, row.tokens.output,
          saturatingAdd(row.tokens.write5m, row.tokens.write1h), row.tokens.cacheRead}) {
      line += ',';
      appendInteger(line, count);
    }
    line += ',';
    appendAmount(line, row.cost, 4);
    line += ',';
    appendAmount(line, factor * row.cost, 2);
    line += '\n';
    out << line;
  }

  out << '\n' << kTotalsHeader;
  for (const Bucket& bucket : group(inMonth, clientOf)) {
    line.clear();
    appendQuoted(line, bucket.id);
    line += ',';
    appendAmount(line, bucket.cost, 2);
    line += ',';
    appendAmount(line, factor * bucket.cost, 2);
    line += '\n';
    out << line;
  }
}

std::string Store::exportCSV(Instant month) const {
  std::ostringstream out;
  exportCSV(month, out);
  return out.str();
}

}  // namespace zarnivel
