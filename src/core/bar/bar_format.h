#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/figures/figure_text.h"
#include "core/figures/figures.h"
#include "core/platform/calendar.h"

// The texts of `--bar`: one function from a figures snapshot to what one
// status bar reads, for each bar's own format. Pure functions; times of day are
// written by the given calendar (any thread that may use it).
namespace zarnivel {

enum class BarFormat { Waybar, I3blocks, I3statusRust, Polybar, Tmux, Plain, Json };

// The format of a name ("waybar", "i3blocks", "i3status-rust", "polybar",
// "tmux", "plain", "json"; exact, lower case); absent for anything else.
std::optional<BarFormat> parseBarFormat(std::string_view name);

// The text shown when there are no figures to show.
inline constexpr std::string_view kBarNoData = "Zarnivel: no data";

// What one run prints: the text, ending in a line break, and the exit status
// the bar expects (0, or 33 for i3blocks' urgent state).
struct BarOutput {
  std::string text;
  int exitStatus = 0;
};

// The output of a one-shot run:
// - Waybar: one JSON line {"text","alt","tooltip","class","percentage"} with
//   Pango markup escaped in text, alt and tooltip, lines of the tooltip joined by
//   "\n" inside the JSON string;
// - I3blocks: full text, short text and, at warning or critical, a colour, one
//   per line; exit status 33 at critical. The short text is the title itself:
//   it holds only the figure, which is never cut ("$0.11" stays "$0.11");
// - I3statusRust: one JSON line {"icon","state","text","short_text"};
// - Polybar: the title, wrapped in %{F#…}…%{F-} at warning or critical;
// - Tmux: the title with "#" doubled, wrapped in #[fg=#…]…#[fg=default] at
//   warning or critical; Plain: the title;
// - Json: every figure (see statusJson).
BarOutput formatBar(BarFormat format, const Figures& figures, const LocalCalendar& calendar);

// One line of a continuous run: as formatBar, except that i3blocks, which then
// reads one block per line, gets one JSON object
// {"full_text","short_text","color","urgent"}; the exit status is always 0.
std::string formatBarLine(BarFormat format, const Figures& figures, const LocalCalendar& calendar);

// The format's output when there are no figures: kBarNoData as text (for
// Json {"version":2,"error":"no data"}), status 0.
BarOutput formatBarNoData(BarFormat format);

// The figures' own tooltip when they hold one, else figuresTooltip().
std::string barTooltip(const Figures& figures, const LocalCalendar& calendar);

// True when formatBar would ask the calendar for a local time: the tool tip
// of a waybar line, for figures with reset times and no tooltip of their own.
// Otherwise any calendar (one that is never called) will do.
bool barNeedsCalendar(BarFormat format, const Figures& figures);

// `text` with "&", "<" and ">" written as Pango markup entities.
std::string pangoEscape(std::string_view text);

// The version of statusJson's document. 2 added the week's "source" and
// "readingSeenAt"; a reader refuses any other version.
inline constexpr int kStatusVersion = 2;

// Every figure as one line of compact JSON with "version": kStatusVersion; instants are
// ISO-8601 in UTC ("2026-12-15T16:00:00Z", whole seconds), absent ones null;
// the figures' tooltip as "tooltip" when they hold one.
std::string statusJson(const Figures& figures);

// The figures back from statusJson's text; absent for anything that is not
// such a document of kStatusVersion (wrong types, missing keys, bad instants,
// a week source other than "rolling", "reset-day" or "claude-code") and for
// values no store gives: a cost, budget or burn rate that is negative, not
// finite or above $1e9, a fraction above 1e6, a "shows" other than "today",
// "window" or "week", a calibration other than "claude-code", "manual" or
// "none". Never throws.
std::optional<Figures> decodeStatusJson(std::string_view json);

}  // namespace zarnivel
