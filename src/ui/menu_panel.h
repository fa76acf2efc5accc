#pragma once

// STUB until the panel lands: same constructor and showAt() as the real one.

#include <QPoint>
#include <QWidget>
#include <functional>

#include "core/store/store.h"
#include "ui/window_opener.h"

namespace zarnivel::ui {

class MenuPanel : public QWidget {
  Q_OBJECT

 public:
  MenuPanel(Store& store, WindowOpener& opener, std::function<void()> quit,
            QWidget* parent = nullptr);
  // Places the panel near `anchor` and shows, raises and activates it.
  void showAt(QPoint anchor);

 private:
  Store& store_;
};

}  // namespace zarnivel::ui
