#pragma once

#include <optional>
#include <string>

#include "core/platform/instant.h"
#include "core/store/store.h"

// One snapshot of every figure a status bar shows, taken from a store at one
// moment; also what the status file holds. Everything a bar prints is a pure
// function of this snapshot (and, for times of day, the local calendar), so a
// snapshot read back from the status file prints exactly as the store would.
namespace zarnivel {

// How used a limit is, as a status bar colours it.
enum class BarLevel { Normal, Warning, Critical };

struct BarFigures {
  // When the scan behind these figures finished.
  Instant scanTime = kDistantPast;
  // The figure the title shows: "today", "window" or "week" (any other value
  // of the setting is read as "today").
  std::string shows = "today";
  double todayCost = 0;

  double windowCost = 0;
  std::optional<double> windowBudget;
  // windowCost / windowBudget; absent when uncalibrated or not finite.
  std::optional<double> windowFraction;
  std::optional<Window> window;
  std::optional<Instant> windowRunsOutAt;

  double weekCost = 0;
  std::optional<double> weekBudget;
  std::optional<double> weekFraction;
  Instant weekStart = 0;
  // When the week resets; absent for the rolling seven days.
  std::optional<Instant> weekResetsAt;

  // Where each budget came from: "claude-code" (Claude Code's own reading of
  // the limit, which also sets the period), "manual" (typed by the user) or
  // "none".
  std::string windowCalibration = "none";
  std::string weekCalibration = "none";
  double burnPerHour = 0;

  // The tool tip's lines (barTooltip) as written with the local calendar of
  // whoever took the figures, which reads the reset times out in the
  // locale's form; empty when not written. The status file carries it, so a
  // reader without a calendar prints the same tool tip. A function of the
  // figures above, so not compared.
  std::string tooltip;

  // Equal in every figure. Neither the scan time nor the start of a rolling
  // week (which moves with the clock) is compared.
  bool sameFigures(const BarFigures& other) const;
};

// The store's figures now, with its last scan as the scan time and the tool
// tip written with the store's calendar. Main thread. (Defined apart, in
// store_figures.cpp.)
BarFigures barFigures(const Store& store);

// A finite fraction as a whole percent, truncated toward zero ("40%").
std::string percentText(double fraction);

// The tray title without its gauge glyph: the chosen period's whole percent
// (truncated toward zero) while its budget gives a finite fraction, else its
// cost as money ("40%", "$3.46", "$28").
std::string titleText(const BarFigures& figures);

// The fraction the title shows as a percentage, absent when it shows money.
std::optional<double> titleFraction(const BarFigures& figures);

// The title in at most four characters, for drawing inside an icon: "77%",
// "150%", "$3.5", "$36", "$999", "$1k", "$12k"; beyond "$99k" and "999%" it
// reads ">99k" and ">999". Negative and non-finite amounts read "$0".
std::string shortTitleText(const BarFigures& figures);

// The limit whose use the bar's colour and percentage report: the shown
// period's fraction, or for "today" the more used of the two calibrated
// periods; absent when that is uncalibrated.
std::optional<double> levelFraction(const BarFigures& figures);

// Normal below 0.7, Warning from 0.7, Critical from 0.9 of levelFraction().
BarLevel barLevel(const BarFigures& figures);

// levelFraction() as a whole percent, truncated, held to 0…100; 0 when absent.
int barPercentage(const BarFigures& figures);

}  // namespace zarnivel
