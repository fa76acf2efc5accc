#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "ui/tray/tray_menu.h"

namespace zarnivel::ui {

// One menu item with its properties and, nested, its children
// (D-Bus type (ia{sv}av), each child a variant holding the same type).
struct DBusMenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<DBusMenuLayout> children;
};

// One item's properties (ia{sv}).
struct DBusMenuItem {
  int id = 0;
  QVariantMap properties;
};
using DBusMenuItems = QList<DBusMenuItem>;

// Names of an item's properties that were removed (ias).
struct DBusMenuItemKeys {
  int id = 0;
  QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// One event of an EventGroup call (isvu).
struct DBusMenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};
using DBusMenuEvents = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event);

// Registers the D-Bus types above; the menu calls it before its adaptor
// exists (an unregistered type hangs the caller or drops the method from
// introspection).
void registerDBusMenuTypes();

// A flat TrayMenu served as com.canonical.dbusmenu at one object path, as
// StatusNotifierItem hosts read the item's `Menu`: item 0 is the root, entry i
// of the menu is item i + 1, labels keep their "_" mnemonics, a separator is
// an item of type "separator". The layout never changes (revision 1). An
// Event "clicked" on an entry runs its action after the call has been
// answered, so an action that quits still replies; an Event "opened" on the
// root becomes opened(); other events are accepted and ignored. Unknown ids
// are answered with an error.
// Main thread only; unregisters its path when destroyed.
class DBusMenu : public QObject {
  Q_OBJECT

 public:
  DBusMenu(QDBusConnection bus, TrayMenu menu, QObject* parent = nullptr);
  ~DBusMenu() override;

  // Exports the menu at `path`; false when the bus is not connected or the
  // path is taken.
  bool start(const QString& path);

  // The layout below `parentId` down to `depth` levels (-1: all), with only
  // the properties named in `names` (all of them when empty); absent for an
  // unknown id.
  std::optional<DBusMenuLayout> layout(int parentId, int depth, const QStringList& names) const;
  // Item `id`'s properties, filtered by `names` as above; absent for an
  // unknown id.
  std::optional<QVariantMap> properties(int id, const QStringList& names) const;
  // True when `id` names an item (the root included).
  bool contains(int id) const;
  // Runs the action of entry `id` on the next turn of the event loop when
  // `eventId` is "clicked" (or emits opened() as above); false for an
  // unknown id.
  bool event(int id, const QString& eventId);
  // The connection the menu is served on.
  QDBusConnection bus() const { return bus_; }

 signals:
  // The host has opened the menu.
  void opened();
  // Relayed to the bus by the adaptor; never emitted by this static menu, but
  // part of the interface hosts connect to.
  void layoutUpdated(uint revision, int parent);
  void itemsPropertiesUpdated(const DBusMenuItems& updated, const DBusMenuItemKeysList& removed);

 private:
  QDBusConnection bus_;
  TrayMenu menu_;
  QString path_;
};

}  // namespace zarnivel::ui

Q_DECLARE_METATYPE(zarnivel::ui::DBusMenuLayout)
Q_DECLARE_METATYPE(zarnivel::ui::DBusMenuItem)
Q_DECLARE_METATYPE(zarnivel::ui::DBusMenuItemKeys)
Q_DECLARE_METATYPE(zarnivel::ui::DBusMenuEvent)
