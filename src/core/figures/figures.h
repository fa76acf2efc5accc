#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/limits/limit_reading.h"
#include "core/platform/instant.h"
#include "core/records/window.h"

// One snapshot of every figure a surface shows, taken from the store at one
// moment. The tray's title, label, icon and tool tip, the panel, the status
// file, `--bar`, `--report` and the notifications render this value and
// compute no period of their own, so they cannot disagree. A plain value: it
// knows nothing of the store, and a snapshot read back from the status file
// prints exactly as the store's own would (the lists below excepted, which
// the status file does not carry).
namespace zarnivel {

// Where the week's period comes from.
enum class WeekSource {
  Rolling,     // the last seven days, moving with the clock
  ResetDay,    // the user's reset weekday and hour
  ClaudeCode,  // Claude Code's reading of the week, which names its reset
};

// How many rows each list holds at most.
inline constexpr size_t kFigureListLength = 5;

// One row of a list: a name and what it cost.
struct FigureRow {
  std::string name;
  double cost = 0;
  friend bool operator==(const FigureRow&, const FigureRow&) = default;
};

// The week's work priced at another model: "Same work this week on <model>
// would cost <cost> instead of <weekCost>".
struct WhatIf {
  std::string model;  // the name shown ("Sonnet 5.5")
  double cost = 0;
  friend bool operator==(const WhatIf&, const WhatIf&) = default;
};

struct Figures {
  // When the figures were taken, and when the scan behind them finished.
  Instant takenAt = 0;
  Instant scanTime = kDistantPast;
  bool scanning = false;
  // The figure the title shows: "today", "window" or "week" (any other value
  // of the setting is read as "today").
  std::string shows = "today";

  double todayCost = 0;

  // The 5-hour window; the fraction is windowCost / windowBudget, absent when
  // uncalibrated or not finite.
  double windowCost = 0;
  std::optional<double> windowBudget;
  std::optional<double> windowFraction;
  std::optional<Window> window;
  std::optional<Instant> windowRunsOutAt;
  // Dollars per hour over the last 30 minutes.
  double burnPerHour = 0;

  // The week, from weekStart on; weekResetsAt is weekStart + 7 days except
  // for the rolling week, which has none.
  double weekCost = 0;
  std::optional<double> weekBudget;
  std::optional<double> weekFraction;
  Instant weekStart = 0;
  std::optional<Instant> weekResetsAt;
  WeekSource weekSource = WeekSource::Rolling;
  // With WeekSource::ClaudeCode: when Claude Code last gave the reading that
  // sets the week (its age is takenAt - weekReadingSeenAt).
  std::optional<Instant> weekReadingSeenAt;

  // Where each budget came from: "claude-code" (Claude Code's own reading of
  // the limit, which also sets the period), "manual" (typed by the user) or
  // "none".
  std::string windowCalibration = "none";
  std::string weekCalibration = "none";
  // Claude Code's readings in use (none while automatic calibration is off).
  CurrentLimits limits;

  // The lists of the panel and the report, highest cost first: the week's
  // most expensive prompts and the month's clients.
  std::vector<FigureRow> topPrompts;
  std::vector<FigureRow> monthClients;
  // Present when the week has records.
  std::optional<WhatIf> whatIf;

  // The tool tip's lines (figuresTooltip) as written with the local calendar
  // of whoever took the figures, which reads the reset times out in the
  // locale's form; empty when not written. The status file carries it, so a
  // reader without a calendar prints the same tool tip. A function of the
  // figures above, so not compared.
  std::string tooltip;

  // Equal in every figure the status file carries. Neither the time taken,
  // the scan time nor the start of a rolling week (which moves with the
  // clock) is compared.
  bool sameFigures(const Figures& other) const;
};

}  // namespace zarnivel
