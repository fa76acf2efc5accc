#include "ui/widgets/work_area.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace zarnivel::ui {
namespace {

// The frame the window manager has given `window`, or the assumed one while
// it has given none (not shown yet, or shown and not yet framed).
QMargins frameOf(const QWidget* window) {
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  const QMargins known(client.left() - frame.left(), client.top() - frame.top(),
                       frame.right() - client.right(), frame.bottom() - client.bottom());
  if (window->isVisible() && !known.isNull()) return known;
  return kAssumedFrame;
}

QRect workAreaOf(const QWidget* window) {
  QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// Watches a window until its frame is known and then makes it fit once more.
class FrameWatch : public QObject {
 public:
  FrameWatch(QWidget* window, QSize wanted) : QObject(window), window_(window), wanted_(wanted) {
    setObjectName(kName);
    window->installEventFilter(this);
  }

  static constexpr const char* kName = "zarnivel.frameWatch";

  void fit() {
    const QRect area = workAreaOf(window_);
    if (!area.isValid()) return;
    const QMargins frame = frameOf(window_);
    const QSize size =
        clientSizeWithin(wanted_.expandedTo(QSize(1, 1)), window_->minimumSize(), area, frame);
    const QSize target = size;
    if (target != window_->size()) window_->resize(target);
    if (window_->isVisible()) {
      const QPoint at = clientPositionWithin(window_->pos() + QPoint(frame.left(), frame.top()),
                                             target, area, frame);
      const QPoint corner = at - QPoint(frame.left(), frame.top());
      if (corner != window_->pos()) window_->move(corner);
    }
  }

  void setWanted(QSize wanted) { wanted_ = wanted; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Show:
        framed_ = false;
        break;
      case QEvent::Move:
      case QEvent::Resize:
        // The frame arrives with the window manager's first moves; fit again
        // once when it is first known, never while the user drags later.
        if (!framed_ && window_->isVisible() && frameOf(window_) != kAssumedFrame &&
            window_->frameGeometry() != window_->geometry()) {
          framed_ = true;
          fit();
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
  QSize wanted_;
  bool framed_ = false;
};

}  // namespace

QSize clientSizeWithin(QSize wanted, QSize minimum, const QRect& area, const QMargins& frame) {
  const QSize room(area.width() - frame.left() - frame.right(),
                   area.height() - frame.top() - frame.bottom());
  return wanted.boundedTo(room).expandedTo(minimum);
}

QPoint clientPositionWithin(QPoint position, QSize size, const QRect& area, const QMargins& frame) {
  const int outerWidth = size.width() + frame.left() + frame.right();
  const int outerHeight = size.height() + frame.top() + frame.bottom();
  // The frame's corner, held inside; the top left wins where it cannot fit.
  int x = position.x() - frame.left();
  int y = position.y() - frame.top();
  x = std::max(area.left(), std::min(x, area.right() + 1 - outerWidth));
  y = std::max(area.top(), std::min(y, area.bottom() + 1 - outerHeight));
  return {x + frame.left(), y + frame.top()};
}

void fitToWorkArea(QWidget* window, QSize wanted) {
  auto* watch = static_cast<FrameWatch*>(
      window->findChild<QObject*>(QLatin1String(FrameWatch::kName), Qt::FindDirectChildrenOnly));
  if (!watch) {
    watch = new FrameWatch(window, wanted);
  } else {
    watch->setWanted(wanted);
  }
  watch->fit();
}

}  // namespace zarnivel::ui
