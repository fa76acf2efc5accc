/*
 * Renders a Figures snapshot as each bar's own output, and writes and reads back the status
 * document. formatBar takes the level from barLevel and the title from titleText, then wraps them
 * for the format: JSON lines for waybar and i3status-rust, colour markup for polybar and tmux,
 * plain lines for i3blocks. formatBarLine differs from it only for i3blocks. statusJson writes
 * every figure as one ordered JSON object. decodeStatusJson reads it back through Reader, which
 * records failure in a flag instead of throwing, then refuses another version or values out of
 * range.
 */
#include "core/bar/bar_format.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/figures/figure_text.h"
#include "core/records/money.h"
#include "core/scan/timestamp.h"

namespace zarnivel {

namespace {

using Json = nlohmann::ordered_json;

// Used for warning and critical in i3blocks, polybar, tmux and formatBarLine's "color".
constexpr const char* kWarningColour = "#ffb000";
constexpr const char* kCriticalColour = "#ff4040";

// Whole seconds in UTC; null for an instant without a calendar date here.
Json isoInstant(std::optional<Instant> t) {
  // The negated comparison also rejects NaN. Keeping |t| below 1e11 seconds keeps the time_t
  // conversion and gmtime_r in range. floor makes whole seconds, so 12.7 is written as 12.
  if (!t || !(std::fabs(*t) < 1e11)) return nullptr;
  const auto seconds = static_cast<time_t>(std::floor(*t));
  std::tm utc{};
  if (!gmtime_r(&seconds, &utc)) return nullptr;
  const int year = utc.tm_year + 1900;
  // Outside 1..9999 the year would not fill exactly four digits of the pattern.
  if (year < 1 || year > 9999) return nullptr;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// NaN and infinities have no JSON number, so they are written as null like an absent value.
Json optionalNumber(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// Normal has no colour. Callers test for nullptr and then add no colour markup.
const char* colourOf(BarLevel level) {
  switch (level) {
    case BarLevel::Warning:
      return kWarningColour;
    case BarLevel::Critical:
      return kCriticalColour;
    case BarLevel::Normal:
      break;
  }
  return nullptr;
}

const char* waybarClass(BarLevel level) {
  switch (level) {
    case BarLevel::Warning:
      return "warning";
    case BarLevel::Critical:
      return "critical";
    case BarLevel::Normal:
      break;
  }
  return "normal";
}

const char* i3statusState(BarLevel level) {
  switch (level) {
    case BarLevel::Warning:
      return "Warning";
    case BarLevel::Critical:
      return "Critical";
    case BarLevel::Normal:
      break;
  }
  return "Idle";
}

// Compact, on one line, with non-ASCII left as UTF-8. Invalid UTF-8 is replaced rather than thrown
// on, so a bad byte in a tooltip cannot fail the bar.
std::string line(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

// "#" becomes "##" (e.g. "a#b" becomes "a##b"), so a hash in the title cannot open a #[...] style
// of its own in tmux.
std::string doubledHashes(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

}  // namespace

// Exact and case sensitive: "Waybar" is absent.
std::optional<BarFormat> parseBarFormat(std::string_view name) {
  if (name == "waybar") return BarFormat::Waybar;
  if (name == "i3blocks") return BarFormat::I3blocks;
  if (name == "i3status-rust") return BarFormat::I3statusRust;
  if (name == "polybar") return BarFormat::Polybar;
  if (name == "tmux") return BarFormat::Tmux;
  if (name == "plain") return BarFormat::Plain;
  if (name == "json") return BarFormat::Json;
  return std::nullopt;
}

// Quotes pass unchanged, and text that is already escaped is escaped again: "&amp;" becomes
// "&amp;amp;".
std::string pangoEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Only the waybar branch of formatBar calls barTooltip, and figuresTooltip is skipped when the
// figures carry a tooltip. So only then is a time of day asked for.
bool barNeedsCalendar(BarFormat format, const Figures& f) {
  const bool localTimes = f.window || f.weekResetsAt;
  return format == BarFormat::Waybar && localTimes && f.tooltip.empty();
}

std::string barTooltip(const Figures& f, const LocalCalendar& calendar) {
  if (!f.tooltip.empty()) return f.tooltip;
  return figuresTooltip(f, calendar);
}

// ordered_json keeps the insertion order, so "version" comes first. Every key is written even when
// its value is null, because the decoder requires each one to be present.
std::string statusJson(const Figures& f) {
  Json json;
  json["version"] = kStatusVersion;
  json["scanTime"] = isoInstant(f.scanTime);
  json["shows"] = f.shows;
  json["title"] = titleText(f);
  json["today"] = {{"cost", f.todayCost}};
  json["window"] = {
      {"cost", f.windowCost},
      {"budget", optionalNumber(f.windowBudget)},
      {"fraction", optionalNumber(f.windowFraction)},
      {"start", f.window ? isoInstant(f.window->start) : Json(nullptr)},
      {"end", f.window ? isoInstant(f.window->end) : Json(nullptr)},
      {"runsOutAt", isoInstant(f.windowRunsOutAt)},
      {"calibration", f.windowCalibration},
  };
  json["week"] = {
      {"cost", f.weekCost},
      {"budget", optionalNumber(f.weekBudget)},
      {"fraction", optionalNumber(f.weekFraction)},
      {"start", isoInstant(f.weekStart)},
      {"resetsAt", isoInstant(f.weekResetsAt)},
      {"source", weekSourceName(f.weekSource)},
      {"readingSeenAt", isoInstant(f.weekReadingSeenAt)},
      {"calibration", f.weekCalibration},
  };
  json["burnPerHour"] = std::isfinite(f.burnPerHour) ? Json(f.burnPerHour) : Json(nullptr);
  // The key is left out when the tooltip is empty, and the decoder reads it only when present.
  if (!f.tooltip.empty()) json["tooltip"] = f.tooltip;
  // The same dump as line(), but without a line break: formatBar's Json branch adds one.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Readers of one decoded document: each sets `ok` false on a missing key or a
// wrong type instead of throwing.
struct Reader {
  // Once false it stays false. Each reader still returns a default (0, empty or absent), so
  // reading can go on and the caller checks once.
  bool ok = true;

  // A non-object fails, so a "today" that is a number makes every read on it fail.
  const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
      ok = false;
      return nullptr;
    }
    auto it = object.find(key);
    if (it == object.end()) {
      ok = false;
      return nullptr;
    }
    return &*it;
  }
  double number(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_number()) {
      ok = false;
      return 0;
    }
    return value->get<double>();
  }
  // A present null is absent and not a failure. A missing key still fails through member(), so the
  // key must be written even when null.
  std::optional<double> optionalNumber(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_number()) {
      ok = false;
      return std::nullopt;
    }
    return value->get<double>();
  }
  std::string text(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_string()) {
      ok = false;
      return {};
    }
    return value->get<std::string>();
  }
  // Null is absent. A string must parse as a timestamp, and a number or any other type fails.
  std::optional<Instant> instant(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    std::optional<Instant> t;
    if (value->is_string()) t = parseTimestamp(value->get_ref<const std::string&>());
    if (!t) ok = false;
    return t;
  }
};

// Far beyond any real use; a document claiming more was not written by us.
constexpr double kMostDollars = 1e9;
constexpr double kMostFraction = 1e6;

// Zero is allowed. NaN and infinities fail isfinite before the comparisons.
bool amount(double value, double most) {
  return std::isfinite(value) && value >= 0 && value <= most;
}

bool optionalAmount(const std::optional<double>& value, double most) {
  return !value || amount(*value, most);
}

bool knownCalibration(const std::string& name) {
  return name == "claude-code" || name == "manual" || name == "none";
}

// Every figure finite, not negative and within bounds; every name one that is
// written.
bool inRange(const Figures& f) {
  // Limiting `shows` to three names also keeps markup out of waybar's "alt" and out of titles
  // chosen by it.
  return (f.shows == "today" || f.shows == "window" || f.shows == "week") &&
         amount(f.todayCost, kMostDollars) && amount(f.windowCost, kMostDollars) &&
         amount(f.weekCost, kMostDollars) && amount(f.burnPerHour, kMostDollars) &&
         optionalAmount(f.windowBudget, kMostDollars) &&
         optionalAmount(f.weekBudget, kMostDollars) &&
         optionalAmount(f.windowFraction, kMostFraction) &&
         optionalAmount(f.weekFraction, kMostFraction) && knownCalibration(f.windowCalibration) &&
         knownCalibration(f.weekCalibration);
}

}  // namespace

std::optional<Figures> decodeStatusJson(std::string_view text) {
  // With exceptions off, a parse error comes back as a discarded value instead of throwing.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  Reader r;
  // An older document lacks the week's source: refused, never guessed.
  if (r.number(json, "version") != kStatusVersion || !r.ok) return std::nullopt;
  Figures f;
  // A null scanTime reads as kDistantPast, which follow() treats as "no scan yet".
  f.scanTime = r.instant(json, "scanTime").value_or(kDistantPast);
  f.shows = r.text(json, "shows");
  const nlohmann::json* today = r.member(json, "today");
  const nlohmann::json* window = r.member(json, "window");
  const nlohmann::json* week = r.member(json, "week");
  // member() returned nullptr for any of the three that is missing. This check is what makes the
  // dereferences below valid.
  if (!r.ok) return std::nullopt;
  f.todayCost = r.number(*today, "cost");
  f.windowCost = r.number(*window, "cost");
  f.windowBudget = r.optionalNumber(*window, "budget");
  f.windowFraction = r.optionalNumber(*window, "fraction");
  const std::optional<Instant> start = r.instant(*window, "start");
  const std::optional<Instant> end = r.instant(*window, "end");
  // One bound alone gives no window, without failing the document.
  if (start && end) f.window = Window{*start, *end};
  f.windowRunsOutAt = r.instant(*window, "runsOutAt");
  f.windowCalibration = r.text(*window, "calibration");
  f.weekCost = r.number(*week, "cost");
  f.weekBudget = r.optionalNumber(*week, "budget");
  f.weekFraction = r.optionalNumber(*week, "fraction");
  f.weekStart = r.instant(*week, "start").value_or(0);
  f.weekResetsAt = r.instant(*week, "resetsAt");
  f.weekCalibration = r.text(*week, "calibration");
  // An unknown source is refused at once, whatever the other members hold.
  const std::optional<WeekSource> source = weekSourceNamed(r.text(*week, "source"));
  if (!source) return std::nullopt;
  f.weekSource = *source;
  f.weekReadingSeenAt = r.instant(*week, "readingSeenAt");
  // A null burn rate reads as 0, matching statusJson writing null for one that is not finite.
  f.burnPerHour = r.optionalNumber(json, "burnPerHour").value_or(0);
  if (json.contains("tooltip")) f.tooltip = r.text(json, "tooltip");
  // A single check of `ok` catches any read above that failed after the source check.
  if (!r.ok || !inRange(f)) return std::nullopt;
  return f;
}

BarOutput formatBar(BarFormat format, const Figures& f, const LocalCalendar& calendar) {
  const BarLevel level = barLevel(f);
  const std::string title = titleText(f);
  switch (format) {
    case BarFormat::Waybar: {
      Json json;
      json["text"] = pangoEscape(title);
      json["alt"] = pangoEscape(f.shows);
      json["tooltip"] = pangoEscape(barTooltip(f, calendar));
      json["class"] = waybarClass(level);
      json["percentage"] = barPercentage(f);
      return {line(json)};
    }
    case BarFormat::I3blocks: {
      // The short text repeats the title whole. The colour line is added only at warning or
      // critical, and 33 is returned only at critical.
      std::string text = title + '\n' + title + '\n';
      if (const char* colour = colourOf(level)) text += std::string(colour) + '\n';
      return {text, level == BarLevel::Critical ? 33 : 0};
    }
    case BarFormat::I3statusRust: {
      Json json;
      json["icon"] = "";
      json["state"] = i3statusState(level);
      json["text"] = title;
      json["short_text"] = title;
      return {line(json)};
    }
    case BarFormat::Polybar:
      // %{F…} sets polybar's foreground, and %{F-} restores it after the title.
      if (const char* colour = colourOf(level))
        return {"%{F" + std::string(colour) + '}' + title + "%{F-}\n"};
      return {title + '\n'};
    case BarFormat::Tmux:
      if (const char* colour = colourOf(level))
        return {"#[fg=" + std::string(colour) + ']' + doubledHashes(title) + "#[fg=default]\n"};
      return {doubledHashes(title) + '\n'};
    case BarFormat::Plain:
      return {title + '\n'};
    case BarFormat::Json:
      return {statusJson(f) + '\n'};
  }
  // Reached only by a value outside the enumerators. It falls back to the plain title.
  return {title + '\n'};
}

// In continuous mode, i3blocks reads a JSON object per line. "urgent" there stands in for the
// one-shot exit status 33.
std::string formatBarLine(BarFormat format, const Figures& f, const LocalCalendar& calendar) {
  if (format != BarFormat::I3blocks) return formatBar(format, f, calendar).text;
  const BarLevel level = barLevel(f);
  Json json;
  json["full_text"] = titleText(f);
  json["short_text"] = titleText(f);
  if (const char* colour = colourOf(level)) json["color"] = colour;
  json["urgent"] = level == BarLevel::Critical;
  return line(json);
}

BarOutput formatBarNoData(BarFormat format) {
  const std::string text(kBarNoData);
  switch (format) {
    case BarFormat::Waybar: {
      Json json;
      json["text"] = text;
      // "none" is not a `shows` name, so bar styles keyed on "alt" can tell the no-data case
      // apart.
      json["alt"] = "none";
      json["tooltip"] = text;
      json["class"] = "normal";
      json["percentage"] = 0;
      return {line(json)};
    }
    case BarFormat::I3blocks:
      return {text + '\n' + text + '\n'};
    case BarFormat::I3statusRust: {
      Json json;
      json["icon"] = "";
      json["state"] = "Idle";
      json["text"] = text;
      json["short_text"] = text;
      return {line(json)};
    }
    case BarFormat::Json:
      // Built by hand with the current version number. decodeStatusJson refuses it because its
      // other keys are missing.
      return {"{\"version\":" + std::to_string(kStatusVersion) + ",\"error\":\"no data\"}\n"};
    case BarFormat::Polybar:
    case BarFormat::Tmux:
    case BarFormat::Plain:
      break;
  }
  return {text + '\n'};
}

}  // namespace zarnivel
