/*
 * Polls the X server every 15 ms for the pointer's state and reports each moment one of buttons 1
 * to 3 goes from up to down, with the pointer's position. start() seeds the remembered state so a
 * button already held is not reported, and poll() compares each reading with it. Without an X
 * connection start() returns before the timer runs.
 */
#include "ui/panel/pointer_presses.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <utility>

namespace zarnivel::ui {
namespace {

constexpr int kPollMs = 15;  // shorter than the briefest press of a hand

xcb_connection_t* x11Connection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

PointerPresses::PointerPresses(std::function<void(QPoint)> pressed, QObject* parent)
    : QObject(parent), pressed_(std::move(pressed)) {
  timer_.setInterval(kPollMs);
  connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
}

void PointerPresses::start() {
  if (!x11Connection()) return;
  QPoint at;
  down_ = buttonDown(&at);
  timer_.start();
}

void PointerPresses::stop() {
  timer_.stop();
}

bool PointerPresses::buttonDown(QPoint* at) const {
  xcb_connection_t* connection = x11Connection();
  if (!connection) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return false;
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
  if (!reply) return false;
  const bool down =
      (reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3)) != 0;
  QPoint device(reply->root_x, reply->root_y);
  // xcb allocates replies with malloc, so free() releases them.
  std::free(reply);
  const QScreen* primary = QGuiApplication::primaryScreen();
  // Root coordinates are device pixels; at ratio 2 the point (1920, 1080) becomes (960, 540). The
  // primary screen's ratio applies to every screen.
  const qreal ratio = primary ? primary->devicePixelRatio() : 1;
  *at = ratio > 0 ? QPoint(qRound(device.x() / ratio), qRound(device.y() / ratio)) : device;
  return down;
}

void PointerPresses::poll() {
  QPoint at;
  const bool down = buttonDown(&at);
  // Only the up-to-down change fires, so a button held across many polls is reported once.
  const bool pressed = down && !down_;
  down_ = down;
  if (pressed && pressed_) pressed_(at);
}

}  // namespace zarnivel::ui
