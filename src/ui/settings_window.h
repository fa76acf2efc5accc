#pragma once

// STUB until the Settings window lands: same constructor as the real one.

#include <QWidget>

#include "core/store/store.h"

namespace zarnivel::ui {

class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsWindow(Store& store, QWidget* parent = nullptr);
};

}  // namespace zarnivel::ui
