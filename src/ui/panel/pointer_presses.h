#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>
#include <functional>

namespace zarnivel::ui {

// Tells when a mouse button goes down anywhere on the X display, wherever the
// press lands (the desktop, the tray's host, another program), by polling the
// pointer's button state every few milliseconds while it watches. The press
// still goes where it was aimed. Where the display is not X (Wayland, the
// offscreen platform) it watches nothing. A button already down when watching
// starts counts only once released and pressed again. Main thread only.
class PointerPresses : public QObject {
 public:
  // `pressed` gets the pointer's position in device-independent pixels.
  PointerPresses(std::function<void(QPoint)> pressed, QObject* parent = nullptr);

  void start();
  void stop();

 private:
  // The buttons' state now; false where it cannot be read.
  bool buttonDown(QPoint* at) const;
  void poll();

  std::function<void(QPoint)> pressed_;
  QTimer timer_;
  bool down_ = false;
};

}  // namespace zarnivel::ui
