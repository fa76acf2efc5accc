#pragma once

// STUB until the Clients window lands: same constructor as the real one.

#include <QWidget>

#include "core/store/store.h"
#include "ui/save_dialog.h"

namespace zarnivel::ui {

class ClientsWindow : public QWidget {
  Q_OBJECT

 public:
  ClientsWindow(Store& store, SaveDialog& dialog, QWidget* parent = nullptr);
};

}  // namespace zarnivel::ui
