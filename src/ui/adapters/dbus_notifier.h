#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

#include "core/platform/notifier.h"

class QDBusServiceWatcher;

namespace zarnivel::ui {

// Notifications through org.freedesktop.Notifications on a D-Bus connection
// (the session bus in the application). post() sends Notify asynchronously
// (application name "Zarnivel", the icon "zarnivel" of the icon theme, the
// title as summary, the body as body, normal urgency, and the desktop entry
// io.github.zarnivel.Zarnivel) and never waits for the answer. It sends nothing while no service
// owns the name and the bus cannot start one; failures are ignored silently.
// Without a service it hands the notification to the fallback, when one is
// set (the tray icon's balloon). Main thread only; never blocks.
class DBusNotifier final : public QObject, public Notifier {
  Q_OBJECT

 public:
  explicit DBusNotifier(QDBusConnection bus, QObject* parent = nullptr);

  // Nothing to ask: desktop notification services need no permission.
  void requestPermission() override {}
  void post(const std::string& identifier, const std::string& title,
            const std::string& body) override;

  using Fallback = std::function<void(const QString& title, const QString& body)>;
  void setFallback(Fallback fallback) { fallback_ = std::move(fallback); }

  // True once the bus has said that a service owns the name or can be started.
  bool serviceAvailable() const { return owned_ || activatable_; }

 private:
  void setOwned(bool owned) { owned_ = owned; }

  QDBusConnection bus_;
  QDBusServiceWatcher* watcher_;
  bool owned_ = false;
  bool activatable_ = false;
  Fallback fallback_;
};

}  // namespace zarnivel::ui
