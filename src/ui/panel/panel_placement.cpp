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

xcb_connection_t* x11Connection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// The current desktop's _NET_WORKAREA in X11 pixels, when the window
// manager sets one.
std::optional<QRect> netWorkArea() {
  xcb_connection_t* connection = x11Connection();
  if (!connection) return std::nullopt;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return std::nullopt;
  auto atom = [connection](const char* name) -> xcb_atom_t {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t value = XCB_ATOM_NONE;
    if (reply) value = reply->atom;
    std::free(reply);
    return value;
  };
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
  const auto desktop = cardinals(atom("_NET_CURRENT_DESKTOP"), 1);
  const uint32_t index = desktop && !desktop->empty() ? (*desktop)[0] : 0;
  const auto areas = cardinals(atom("_NET_WORKAREA"), 4 * (index + 1));
  if (!areas || areas->size() < 4 * (index + 1)) return std::nullopt;
  const uint32_t* a = areas->data() + 4 * index;
  return QRect(static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]),
               static_cast<int>(a[3]));
}

}  // namespace

QRect panelPlacement(QSize size, const QRect& item, const QRect& area, int gap) {
  int x = item.center().x() - size.width() / 2;
  const bool topHalf = item.center().y() < area.center().y();
  int y = 0;
  if (topHalf) {
    y = std::max(item.bottom() + 1, area.top()) + gap;
  } else {
    y = std::min(item.top(), area.bottom() + 1) - gap - size.height();
  }
  x = std::max(area.left(), std::min(x, area.right() + 1 - size.width()));
  y = std::max(area.top(), std::min(y, area.bottom() + 1 - size.height()));
  return {QPoint(x, y), size};
}

QPoint trayCornerGuess(const QRect& screen, const QRect& area) {
  if (area.bottom() < screen.bottom() && area.top() == screen.top())
    return {area.right(), area.bottom() + 1};  // into the bottom panel
  if (area.left() > screen.left() && area.top() == screen.top()) return {area.left() - 1, area.top()};
  if (area.right() < screen.right() && area.top() == screen.top())
    return {area.right() + 1, area.top()};
  return {area.right(), std::max(screen.top(), area.top() - 1)};  // in the top bar
}

QRect workAreaAt(QPoint at) {
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  QRect area = screen->availableGeometry();
  if (const std::optional<QRect> net = netWorkArea()) {
    // _NET_WORKAREA is in device pixels across all screens.
    const qreal ratio = screen->devicePixelRatio();
    const QRect logical(QPoint(qRound(net->x() / ratio), qRound(net->y() / ratio)),
                        QSize(qRound(net->width() / ratio), qRound(net->height() / ratio)));
    const QRect both = area.intersected(logical);
    if (!both.isEmpty()) area = both;
  }
  return area;
}

}  // namespace zarnivel::ui
