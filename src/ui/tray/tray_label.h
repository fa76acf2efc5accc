#pragma once

#include <optional>
#include <string>

#include "core/figures/figures.h"

namespace zarnivel::ui {

// The tray's title: "◔ " and then titleText() of the store's snapshot,
// the figure the user chose in `menuShows`:
// the 5-hour window or the week as a whole percentage of its budget
// (truncated toward zero), its cost as money while that budget is absent, or
// today's cost for "today" and any other value. A zero or negative budget
// shows the money figure, as if uncalibrated.
std::string trayLabel(const Figures& figures);

// The title as text beside the gauge icon, which already shows the gauge:
// without its leading gauge glyph and the space after it ("◔ $36" gives
// "$36"); a title without that prefix comes back unchanged.
std::string labelBesideGauge(const std::string& title);

// The fraction the title shows as a percentage (for the gauge icon), absent
// when the title shows money.
std::optional<double> trayFraction(const Figures& figures);

}  // namespace zarnivel::ui
