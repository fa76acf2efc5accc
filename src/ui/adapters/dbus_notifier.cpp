/*
 * Sends desktop notifications over D-Bus and decides at each post() from two flags whether a
 * notification service can receive them. The constructor watches owner changes of the
 * notifications name and asks the bus once, asynchronously, whether the name has an owner and
 * whether it can be activated. Until those answers arrive both flags stay false, so post() uses
 * the fallback.
 */
#include "ui/adapters/dbus_notifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

namespace zarnivel::ui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

// Calls a method of the bus itself without waiting; `onReply` gets the answer
// on the main thread (never on an error).
template <typename Reply, typename Handler>
void askBus(QDBusConnection& bus, QObject* context, const QString& method, const QVariantList& args,
            Handler onReply) {
  QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
  call.setArguments(args);
  // Each call gets its own watcher parented to `context`, so an unanswered call is discarded with
  // that object.
  auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, context,
                   [onReply](QDBusPendingCallWatcher* w) {
                     QDBusPendingReply<Reply> reply = *w;
                     if (!reply.isError()) onReply(reply.value());
                     w->deleteLater();
                   });
}

}  // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      watcher_(
          new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this)) {
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            // A non-empty new owner sets owned_; an empty one, meaning the service left, clears
            // it.
            setOwned(!newOwner.isEmpty());
          });
  if (!bus_.isConnected()) return;
  askBus<bool>(bus_, this, QStringLiteral("NameHasOwner"), {kService},
               [this](bool owned) { owned_ = owned || owned_; });
  askBus<QStringList>(
      bus_, this, QStringLiteral("ListActivatableNames"), {},
      [this](const QStringList& names) { activatable_ = names.contains(kService); });
}

void DBusNotifier::post(const std::string& /*identifier*/, const std::string& title,
                        const std::string& body) {
  // With no bus or neither flag, the notification goes to the fallback when one is set and is
  // otherwise dropped.
  if (!bus_.isConnected() || !(owned_ || activatable_)) {
    if (fallback_) fallback_(QString::fromStdString(title), QString::fromStdString(body));
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.github.zarnivel.Zarnivel"));
  // Notify's arguments in order: application name, replaces-id 0 for a new notification each time,
  // icon, summary, body, no actions, hints, and expire timeout -1, which leaves the duration to
  // the server.
  call << QStringLiteral("Zarnivel") << uint(0) << QStringLiteral("zarnivel")
       << QString::fromStdString(title) << QString::fromStdString(body) << QStringList() << hints
       << int(-1);
  // The bus is asked to start the service only when it listed the name as activatable.
  call.setAutoStartService(activatable_);
  // The answer (an id, or an error when the service went away) is not needed.
  bus_.send(call);
}

}  // namespace zarnivel::ui
