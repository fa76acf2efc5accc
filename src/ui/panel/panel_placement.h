#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace zarnivel::ui {

// Where a drop-down panel of `size` goes for the tray item at `item` (its
// geometry in global coordinates, or a 1x1 rectangle at a click): centred on
// the item, below it and below the work area's top edge when the item sits
// in the upper half of the work area (a top bar), else above it and above
// the work area's bottom edge (a bottom tray); so never over a panel whose
// strut the work area leaves out. Always inside `area` (its top-left corner
// when the panel is larger than the area). `gap` px lie between the item or
// the work area's edge and the panel. Pure.
QRect panelPlacement(QSize size, const QRect& item, const QRect& area, int gap);

// Where a tray item most likely is when its host has not said: the end of
// the bar that the work area leaves out of `screen` (top bar: the work area's
// top right; bottom panel: its bottom right; a side panel: that side's top),
// the work area's top right when there is no bar at all. Pure.
QPoint trayCornerGuess(const QRect& screen, const QRect& area);

// The work area of the screen at `at`: the screen's available geometry, and
// on X11 also within the window manager's current _NET_WORKAREA, or, where
// no window manager sets one, within what the struts of mapped top-level
// windows leave (_NET_WM_STRUT_PARTIAL or _NET_WM_STRUT: a panel running
// without a window manager); read afresh, so that a panel started after this
// program counts.
// An empty rectangle without any screen. Main thread only.
QRect workAreaAt(QPoint at);

}  // namespace zarnivel::ui
