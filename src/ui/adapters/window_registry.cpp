/*
 * Keeps at most one live window per declared identifier. The window is built by its factory on the
 * first request and tracked through a QPointer, so a window deleted on close leaves a null entry
 * and the next request builds it anew.
 */
#include "ui/adapters/window_registry.h"

namespace zarnivel::ui {

WindowRegistry::~WindowRegistry() {
  for (Entry& entry : entries_)
    delete entry.window.data();
}

void WindowRegistry::declare(const QString& id, const QString& title, Factory factory) {
  entries_.insert(id, Entry{title, std::move(factory), nullptr});
}

void WindowRegistry::openWindow(const QString& id, bool activate) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& entry = *it;
  if (!entry.window) {
    QWidget* window = entry.factory();
    // A factory that returns null opens nothing; the entry stays empty and the next call tries the
    // factory again.
    if (!window) return;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(entry.title);
    entry.window = window;
  }
  QWidget* window = entry.window;
  // Without activation the window opens behind the active one.
  window->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  if (activate) window->activateWindow();
}

QWidget* WindowRegistry::window(const QString& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->window.data();
}

}  // namespace zarnivel::ui
