/*
 * Places a popup panel next to an on-screen item while keeping it inside the usable desktop area
 * under X11. workAreaAt starts from Qt's available geometry for the screen at a point and narrows
 * it by the window manager's _NET_WORKAREA. When no work area is set, it narrows by the struts
 * read directly from mapped top-level windows. X11 values are in device pixels and are converted
 * to logical ones using the screen's device pixel ratio. panelPlacement centres the panel on the
 * item and puts it below or above depending on which half of the area the item is in.
 * trayCornerGuess picks a point at the edge the work area gives up to a panel.
 */
#include "ui/panel/panel_placement.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace zarnivel::ui {
namespace {

// Returns null outside a QGuiApplication or when the native X11 interface is unavailable.
xcb_connection_t* x11Connection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// The only-if-exists flag is 1, so an unknown atom is never created and comes back as
// XCB_ATOM_NONE. The reply is released with free.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  xcb_atom_t value = XCB_ATOM_NONE;
  if (reply) value = reply->atom;
  std::free(reply);
  return value;
}

// The current desktop's _NET_WORKAREA in X11 pixels, when the window
// manager sets one.
std::optional<QRect> netWorkArea() {
  xcb_connection_t* connection = x11Connection();
  if (!connection) return std::nullopt;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return std::nullopt;
  // Reads up to count 32-bit CARDINAL values from a root-window property. The result is nullopt
  // for a NONE atom, or when there is no reply or the reply is not 32-bit.
  auto cardinals = [connection, screen](xcb_atom_t property, uint32_t count) {
    std::optional<std::vector<uint32_t>> values;
    if (property == XCB_ATOM_NONE) return values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, screen->root, property, XCB_ATOM_CARDINAL, 0, count),
        nullptr);
    if (reply && reply->format == 32) {
      const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      const int length = xcb_get_property_value_length(reply) / 4;
      values.emplace(data, data + length);
    }
    std::free(reply);
    return values;
  };
  const auto desktop = cardinals(internAtom(connection, "_NET_CURRENT_DESKTOP"), 1);
  // With no readable current desktop, the first desktop's area is used.
  const uint32_t index = desktop && !desktop->empty() ? (*desktop)[0] : 0;
  // The request covers every quadruple up to this desktop's. For example, desktop 2 asks for 12
  // values and uses those at offsets 8 to 11 as x, y, width and height.
  const auto areas = cardinals(internAtom(connection, "_NET_WORKAREA"), 4 * (index + 1));
  if (!areas || areas->size() < 4 * (index + 1)) return std::nullopt;
  const uint32_t* a = areas->data() + 4 * index;
  return QRect(static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]),
               static_cast<int>(a[3]));
}

// The struts that mapped top-level windows (panels, docks) reserve at the
// screen's edges, as _NET_WM_STRUT_PARTIAL (else _NET_WM_STRUT) gives them in
// X11 pixels: what `screen` (in X11 pixels) keeps once they are left out.
// Read where no window manager computes _NET_WORKAREA from them.
std::optional<QRect> areaLeftByStruts(const QRect& screen) {
  xcb_connection_t* connection = x11Connection();
  if (!connection) return std::nullopt;
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!root) return std::nullopt;
  const xcb_atom_t partial = internAtom(connection, "_NET_WM_STRUT_PARTIAL");
  const xcb_atom_t plain = internAtom(connection, "_NET_WM_STRUT");
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root->root), nullptr);
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  // right and bottom are exclusive edges, so a 1920x1080 screen at the origin gives right 1920 and
  // bottom 1080.
  int left = screen.left(), top = screen.top();
  int right = screen.right() + 1, bottom = screen.bottom() + 1;
  for (int i = 0; i < count; ++i) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, children[i]), nullptr);
    // Windows that are not viewable reserve nothing.
    const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!mapped) continue;
    uint32_t strut[12] = {};
    bool found = false;
    // _NET_WM_STRUT_PARTIAL is tried first, and _NET_WM_STRUT only when the partial one is
    // missing. At least four values are needed, and a plain strut leaves the range fields zero.
    for (const xcb_atom_t property : {partial, plain}) {
      if (found || property == XCB_ATOM_NONE) continue;
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          connection,
          xcb_get_property(connection, 0, children[i], property, XCB_ATOM_CARDINAL, 0, 12),
          nullptr);
      if (reply && reply->format == 32) {
        const int length = std::min(12, xcb_get_property_value_length(reply) / 4);
        if (length >= 4) {
          std::memcpy(strut, xcb_get_property_value(reply), length * sizeof(uint32_t));
          found = true;
        }
      }
      std::free(reply);
    }
    if (!found) continue;
    // A partial strut's range along its edge decides whether it touches
    // this screen; a plain one spans the whole edge.
    const bool ranged = strut[4] || strut[5] || strut[6] || strut[7] || strut[8] || strut[9] ||
                        strut[10] || strut[11];
    // Tests whether the inclusive range start..end overlaps low..high. An unranged strut always
    // spans the edge.
    auto spans = [&](uint32_t start, uint32_t end, int low, int high) {
      return !ranged || (static_cast<int>(start) <= high && static_cast<int>(end) >= low);
    };
    const int rootWidth = root->width_in_pixels;
    const int rootHeight = root->height_in_pixels;
    // Left and top struts are widths measured from the root window's edge. Right and bottom struts
    // are measured from the far edge, so root width 3840 with a right strut of 40 limits right to
    // 3800.
    if (strut[0] && spans(strut[4], strut[5], screen.top(), screen.bottom()))
      left = std::max(left, static_cast<int>(strut[0]));
    if (strut[1] && spans(strut[6], strut[7], screen.top(), screen.bottom()))
      right = std::min(right, rootWidth - static_cast<int>(strut[1]));
    if (strut[2] && spans(strut[8], strut[9], screen.left(), screen.right()))
      top = std::max(top, static_cast<int>(strut[2]));
    if (strut[3] && spans(strut[10], strut[11], screen.left(), screen.right()))
      bottom = std::min(bottom, rootHeight - static_cast<int>(strut[3]));
  }
  std::free(tree);
  // If the struts leave nothing of this screen, the function reports nothing.
  if (right <= left || bottom <= top) return std::nullopt;
  // Converts the exclusive edges back to QRect's inclusive corners.
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

}  // namespace

QRect panelPlacement(QSize size, const QRect& item, const QRect& area, int gap) {
  // An item centred at x 500 with a 300-wide panel gives x 350.
  int x = item.center().x() - size.width() / 2;
  // An item in the upper half of the area gets the panel below it; otherwise the panel goes above.
  const bool topHalf = item.center().y() < area.center().y();
  int y = 0;
  if (topHalf) {
    // Opens below the item, but never above the area's top, plus the gap.
    y = std::max(item.bottom() + 1, area.top()) + gap;
  } else {
    // Opens above the item, ending a gap short of it, or short of the area's bottom if the item
    // lies beyond it.
    y = std::min(item.top(), area.bottom() + 1) - gap - size.height();
  }
  // Clamps the panel into the area. The outer max wins, so a panel wider than the area aligns with
  // its left edge.
  x = std::max(area.left(), std::min(x, area.right() + 1 - size.width()));
  y = std::max(area.top(), std::min(y, area.bottom() + 1 - size.height()));
  return {QPoint(x, y), size};
}

QPoint trayCornerGuess(const QRect& screen, const QRect& area) {
  // A work area that stops short of the screen's bottom gives the point just below its
  // bottom-right corner. The following checks cover a left panel and a right panel in turn.
  if (area.bottom() < screen.bottom() && area.top() == screen.top())
    return {area.right(), area.bottom() + 1};  // into the bottom panel
  if (area.left() > screen.left() && area.top() == screen.top())
    return {area.left() - 1, area.top()};
  if (area.right() < screen.right() && area.top() == screen.top())
    return {area.right() + 1, area.top()};
  // The fallback is just above the area's top-right, never above the screen's top.
  return {area.right(), std::max(screen.top(), area.top() - 1)};  // in the top bar
}

QRect workAreaAt(QPoint at) {
  // Falls back to the primary screen, and returns an empty rectangle when there is no screen at
  // all.
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  QRect area = screen->availableGeometry();
  // X11 reports device pixels; the screen's geometry is in logical ones.
  const qreal ratio = screen->devicePixelRatio();
  // Divides by the ratio, so with a ratio of 2 a 3840-pixel width becomes 1920.
  auto logical = [ratio](const QRect& r) {
    return QRect(QPoint(qRound(r.x() / ratio), qRound(r.y() / ratio)),
                 QSize(qRound(r.width() / ratio), qRound(r.height() / ratio)));
  };
  // The area is replaced only by a non-empty intersection, so an X11 rectangle that does not
  // overlap the screen leaves the area unchanged.
  auto within = [&area](const QRect& other) {
    const QRect both = area.intersected(other);
    if (!both.isEmpty()) area = both;
  };
  if (const std::optional<QRect> net = netWorkArea()) {
    within(logical(*net));
    // Once a window-manager work area exists, the struts are not read.
    return area;
  }
  // No window manager made a work area of the panels' struts: they are read
  // here.
  const QRect geometry = screen->geometry();
  // Scales the screen's geometry into device pixels so it can be compared with the strut values.
  const QRect device(QPoint(qRound(geometry.x() * ratio), qRound(geometry.y() * ratio)),
                     QSize(qRound(geometry.width() * ratio), qRound(geometry.height() * ratio)));
  if (const std::optional<QRect> free = areaLeftByStruts(device)) within(logical(*free));
  return area;
}

}  // namespace zarnivel::ui
