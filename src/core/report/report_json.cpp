/*
 * Turns a PeriodTable into the versioned JSON document. rowJson builds each row object and nests
 * its model rows one level deep, and writeTableJson wraps the rows and the total with the format,
 * version, kind, asked range and covered days. ordered_json keeps keys in insertion order, so the
 * output's key order is the order of the assignments.
 */
#include "core/report/report_json.h"

#include <nlohmann/json.hpp>
#include <string>

#include "core/platform/iso_date.h"

namespace zarnivel {

namespace {

using nlohmann::ordered_json;

// A null labelKey leaves the label out, as for the total. Model rows are built with withModels
// false, so they carry no "models" key.
ordered_json rowJson(const TableRow& row, const char* labelKey, bool withModels) {
  ordered_json json = ordered_json::object();
  if (labelKey) json[labelKey] = row.label;
  json["requests"] = row.requests;
  json["input_tokens"] = row.tokens.input;
  json["output_tokens"] = row.tokens.output;
  // The two cache-write counts are reported as one, added without overflow.
  json["cache_write_tokens"] = saturatingAdd(row.tokens.write5m, row.tokens.write1h);
  json["cache_read_tokens"] = row.tokens.cacheRead;
  json["cost_usd"] = row.cost;
  if (withModels) {
    ordered_json models = ordered_json::array();
    for (const TableRow& model : row.models)
      models.push_back(rowJson(model, "model", false));
    json["models"] = std::move(models);
  }
  return json;
}

ordered_json dateOrNull(const std::optional<CivilDate>& date) {
  return date ? ordered_json(isoDateText(*date)) : ordered_json(nullptr);
}

// An empty day means no record was covered, and it is written as null.
ordered_json textOrNull(const std::string& text) {
  return text.empty() ? ordered_json(nullptr) : ordered_json(text);
}

}  // namespace

void writeTableJson(std::ostream& out, const PeriodTable& table) {
  ordered_json json = ordered_json::object();
  json["format"] = "zarnivel-table";
  json["version"] = kTableJsonVersion;
  json["table"] = tableKindName(table.kind);
  json["since"] = dateOrNull(table.range.since);
  json["until"] = dateOrNull(table.range.until);
  json["first_day"] = textOrNull(table.firstDay);
  json["last_day"] = textOrNull(table.lastDay);
  const char* labelKey = table.kind == TableKind::Projects ? "project" : "period";
  ordered_json rows = ordered_json::array();
  for (const TableRow& row : table.rows)
    rows.push_back(rowJson(row, labelKey, true));
  json["rows"] = std::move(rows);
  json["total"] = rowJson(table.total, nullptr, true);
  // Indented by two spaces, with non-ASCII text kept as UTF-8. Invalid UTF-8 is replaced instead
  // of making dump throw.
  out << json.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace zarnivel
