#pragma once

#include <optional>
#include <string>

#include "core/figures/figures.h"
#include "core/platform/calendar.h"

// How a Figures snapshot reads on every surface: the one place that decides
// how a percentage is cut (the title, the bars and the notifications truncate
// it, the panel's gauges round it), how money reads (money()) and how the
// window and the week are worded. Pure functions; times of day are written by
// the given calendar (any thread that may use it).
namespace zarnivel {

// How used a limit is, as a status bar colours it.
enum class BarLevel { Normal, Warning, Critical };

// A finite fraction as a whole percent, truncated toward zero ("40%"): the
// title's, the bars' and the notifications' rule.
std::string percentText(double fraction);

// A fraction as a whole percent rounded half away from zero ("71%" for
// 0.706, never "-0%"): the panel's gauges' rule.
std::string gaugePercentText(double fraction);

// The tray title without its gauge glyph: the chosen period's whole percent
// (truncated toward zero) while its budget gives a finite fraction, else its
// cost as money ("40%", "$3.46", "$28").
std::string titleText(const Figures& figures);

// The fraction the title shows as a percentage, absent when it shows money.
std::optional<double> titleFraction(const Figures& figures);

// The title in at most four characters, for drawing inside an icon: "77%",
// "150%", "$3.5", "$36", "$999", "$1k", "$12k"; beyond "$99k" and "999%" it
// reads ">99k" and ">999". Negative and non-finite amounts read "$0".
std::string shortTitleText(const Figures& figures);

// The limit whose use the bar's colour and percentage report: the shown
// period's fraction, or for "today" the more used of the two calibrated
// periods; absent when that is uncalibrated.
std::optional<double> levelFraction(const Figures& figures);

// Normal below 0.7, Warning from 0.7, Critical from 0.9 of levelFraction().
BarLevel barLevel(const Figures& figures);

// levelFraction() as a whole percent, truncated, held to 0…100; 0 when absent.
int barPercentage(const Figures& figures);

// The week's source as the status file names it: "rolling", "reset-day" or
// "claude-code"; and back (absent for any other text).
std::string weekSourceName(WeekSource source);
std::optional<WeekSource> weekSourceNamed(const std::string& name);

// The panel's line under the window's gauge: "Resets 4:00 PM", with
// " · at this pace you hit the limit ~3:10 PM" when it runs out before;
// "No active window" without a window.
std::string windowLine(const Figures& figures, const LocalCalendar& calendar);

// The panel's line under the week's gauge: "Resets Dec 21, 2026, 9:00 AM",
// followed by " · from Claude Code" when Claude Code's reading sets the week;
// "Last 7 days · set your reset day in Settings" for the rolling week.
std::string weekLine(const Figures& figures, const LocalCalendar& calendar);

// Settings' line under "Resets on" while Claude Code's reading sets the
// week: "Set by Claude Code: resets Dec 21, 2026, 9:00 AM. Your choice
// applies when automatic calibration is off."; empty otherwise.
std::string weekSetByLine(const Figures& figures, const LocalCalendar& calendar);

// The report's line of the week: "Week from Dec 14, 2026, 9:00 AM · resets
// Dec 21, 2026, 9:00 AM · from Claude Code" (without the last part for the
// user's reset day); "Week: last 7 days, from <start>" for the rolling week
// (which the report leaves out).
std::string weekReportLine(const Figures& figures, const LocalCalendar& calendar);

// The lines of the tool tip: today, the 5-hour window and the week, money and
// (when calibrated) whole percent, with reset and run-out times. Not escaped.
std::string figuresTooltip(const Figures& figures, const LocalCalendar& calendar);

// The what-if line: "Same work this week on Sonnet 5.5 would cost $3.10
// instead of $9.30."; empty without one.
std::string whatIfLine(const Figures& figures);

// The notifications' texts for a period past an alert level, at `fraction`:
// "5-hour window at 40%" / "Resets at 4:00 PM."; "Weekly limit at 80%" /
// "Resets Dec 21, 2026, 9:00 AM." or, for the rolling week, "Counted over the
// last 7 days.".
std::string windowAlertTitle(double fraction);
std::string windowAlertBody(const Figures& figures, const LocalCalendar& calendar);
std::string weekAlertTitle(double fraction);
std::string weekAlertBody(const Figures& figures, const LocalCalendar& calendar);

}  // namespace zarnivel
