#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace zarnivel::ui {

// Window frames as window managers draw them before a window is shown, when
// the real frame is not known yet: GNOME's title bar is 37 px high, xfwm4's
// and KWin's are lower. Used until the window manager has said.
inline constexpr QMargins kAssumedFrame{1, 38, 1, 2};

// The size of a window's client area whose frame (`frame`) fits inside the
// work area `area` (the screen less panels, as the window manager's
// _NET_WORKAREA says): `wanted` clamped to the room left, and never below
// `minimum` (a minimum larger than the room wins; such a window is the
// user's to move). Pure.
QSize clientSizeWithin(QSize wanted, QSize minimum, const QRect& area, const QMargins& frame);

// The top-left corner of a client area of `size` whose frame lies inside
// `area` and as close as possible to where `position` (the client area's
// top left) would put it.
QPoint clientPositionWithin(QPoint position, QSize size, const QRect& area, const QMargins& frame);

// Sizes the top-level `window` to `wanted` (its client area) held inside the
// work area of its screen together with its frame, and keeps it resizable
// down to its minimum size. The frame is the window manager's once the
// window has been shown and framed; before that kAssumedFrame. Once the real
// frame arrives (the first moves and resizes after showing), the window is
// made to fit again, moved back inside the work area if its frame crosses an
// edge. Main thread only.
void fitToWorkArea(QWidget* window, QSize wanted);

}  // namespace zarnivel::ui
