#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "ui/adapters/window_opener.h"

namespace zarnivel::ui {

// The application's windows by identifier, each made by its factory when it
// opens and deleted when the user closes it, so the next opening starts from
// fresh view state. At most one window per identifier exists; asking again
// shows and raises it (activating it only when asked to). Unknown identifiers
// are ignored. Owns the open windows. Main thread only.
class WindowRegistry final : public WindowOpener {
 public:
  using Factory = std::function<QWidget*()>;

  WindowRegistry() = default;
  ~WindowRegistry() override;
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // Declares the window `id` with its title.
  void declare(const QString& id, const QString& title, Factory factory);

  void openWindow(const QString& id, bool activate) override;

  // The open window `id`, or null.
  QWidget* window(const QString& id) const;

 private:
  struct Entry {
    QString title;
    Factory factory;
    QPointer<QWidget> window;
  };
  QHash<QString, Entry> entries_;
};

}  // namespace zarnivel::ui
