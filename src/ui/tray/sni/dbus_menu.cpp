/*
 * Serves a fixed tray menu over D-Bus through the com.canonical.dbusmenu interface that
 * StatusNotifierItem hosts read. The stream operators marshal the layout, item, key-list and event
 * structures, which are registered with QtDBus once before the adaptor is built. DBusMenu gives
 * the root id 0 and each TrayMenu entry its index plus one. The adaptor turns host calls into
 * calls to properties(), layout(), contains() and event(), and answers an unknown id with an
 * InvalidArgs error. A click runs its entry's action on a later turn of the event loop.
 */
#include "ui/tray/sni/dbus_menu.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QTimer>
#include <utility>

namespace zarnivel::ui {

// Writes the (ia{sv}av) form: id, properties, then each child wrapped in a variant and written the
// same way in turn.
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& item) {
  out.beginStructure();
  out << item.id << item.properties;
  // The element type must be QDBusVariant, because each child goes out as a variant.
  out.beginArray(qMetaTypeId<QDBusVariant>());
  for (const DBusMenuLayout& child : item.children)
    out << QDBusVariant(QVariant::fromValue(child));
  out.endArray();
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  item.children.clear();
  in.beginArray();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    DBusMenuLayout layout;
    // A received child variant holds a raw QDBusArgument, which is read into a layout by calling
    // this operator again.
    child.variant().value<QDBusArgument>() >> layout;
    item.children.append(layout);
  }
  in.endArray();
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItem& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItem& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemKeys& keys) {
  out.beginStructure();
  out << keys.id << keys.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemKeys& keys) {
  in.beginStructure();
  in >> keys.id >> keys.properties;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event) {
  out.beginStructure();
  out << event.id << event.eventId << event.data << event.timestamp;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event) {
  in.beginStructure();
  in >> event.id >> event.eventId >> event.data >> event.timestamp;
  in.endStructure();
  return in;
}

void registerDBusMenuTypes() {
  // A static local is initialised once, so later calls register nothing again.
  static const bool once = [] {
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItems>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEvents>();
    qDBusRegisterMetaType<QList<int>>();
    return true;
  }();
  (void)once;
}

namespace {

// GetLayout reports this same revision on every call.
constexpr uint kRevision = 1;

// An empty name list means every property; otherwise only the named keys stay, e.g. {label,
// enabled, visible} with [label] keeps only label. A named key that is absent simply stays absent.
QVariantMap filtered(QVariantMap properties, const QStringList& names) {
  if (names.isEmpty()) return properties;
  for (auto it = properties.begin(); it != properties.end();) {
    // erase() returns the following iterator, so the loop advances whether or not it removes.
    it = names.contains(it.key()) ? std::next(it) : properties.erase(it);
  }
  return properties;
}

// The com.canonical.dbusmenu interface of the menu, as hosts see it.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  explicit DBusMenuAdaptor(DBusMenu* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {
    // Signals are relayed by hand through the two connections below rather than by name matching.
    setAutoRelaySignals(false);
    connect(menu, &DBusMenu::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
    connect(menu, &DBusMenu::itemsPropertiesUpdated, this,
            &DBusMenuAdaptor::ItemsPropertiesUpdated);
  }

  uint version() const { return 3; }
  QString textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
  }
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

 public slots:
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                 const QDBusMessage& message, zarnivel::ui::DBusMenuLayout& layout) {
    // On an unknown parent the error has already gone out as a delayed reply, so the empty layout
    // and revision are never sent.
    if (auto found = menu_->layout(parentId, recursionDepth, propertyNames)) {
      layout = *found;
    } else {
      unknown(message, parentId);
    }
    return kRevision;
  }

  // Parameter types are written out in full: QtDBus finds them by name.
  QList<zarnivel::ui::DBusMenuItem> GetGroupProperties(const QList<int>& ids,
                                                       const QStringList& propertyNames) {
    DBusMenuItems items;
    for (int id : ids) {
      // Unknown ids are skipped, not errors: with 2 entries, ids [0, 99] give only item 0.
      if (auto properties = menu_->properties(id, propertyNames)) items.append({id, *properties});
    }
    return items;
  }

  QDBusVariant GetProperty(int id, const QString& name, const QDBusMessage& message) {
    const std::optional<QVariantMap> properties = menu_->properties(id, {name});
    if (!properties) {
      unknown(message, id);
    } else if (!properties->contains(name)) {
      // An item without the property fails too, e.g. asking a separator for "label".
      fail(message, QStringLiteral("Menu item %1 has no property %2").arg(id).arg(name));
    } else {
      return QDBusVariant(properties->value(name));
    }
    // Only reached after fail(); the delayed reply means this value is discarded.
    return QDBusVariant(QString());
  }

  void Event(int id, const QString& eventId, const QDBusVariant&, uint,
             const QDBusMessage& message) {
    // The event's data and timestamp are not used.
    if (!menu_->event(id, eventId)) unknown(message, id);
  }

  QList<int> EventGroup(const QList<zarnivel::ui::DBusMenuEvent>& events,
                        const QDBusMessage& message) {
    QList<int> idErrors;
    for (const DBusMenuEvent& event : events) {
      if (!menu_->event(event.id, event.eventId)) idErrors.append(event.id);
    }
    // The call fails only when every event names an unknown item; with some failures the list goes
    // back as the answer, and an empty group is never an error.
    if (!events.isEmpty() && idErrors.size() == events.size())
      fail(message, QStringLiteral("No such menu items"));
    return idErrors;
  }

  bool AboutToShow(int id, const QDBusMessage& message) {
    if (!menu_->contains(id)) unknown(message, id);
    // False tells the host the layout needs no refresh before showing.
    return false;
  }

  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    for (int id : ids) {
      if (!menu_->contains(id)) idErrors.append(id);
    }
    // No item ever needs an update; unknown ids go back through idErrors instead.
    return {};
  }

 signals:
  void ItemsPropertiesUpdated(const QList<zarnivel::ui::DBusMenuItem>& updatedProps,
                              const QList<zarnivel::ui::DBusMenuItemKeys>& removedProps);
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  // Answers the call with an error instead of the slot's return value.
  void fail(const QDBusMessage& message, const QString& text) {
    // A delayed reply stops QtDBus sending the slot's return value, so the error below is the only
    // answer.
    message.setDelayedReply(true);
    menu_->bus().send(message.createErrorReply(QDBusError::InvalidArgs, text));
  }
  void unknown(const QDBusMessage& message, int id) {
    fail(message, QStringLiteral("No menu item %1").arg(id));
  }

  DBusMenu* menu_;
};

}  // namespace

DBusMenu::DBusMenu(QDBusConnection bus, TrayMenu menu, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), menu_(std::move(menu)) {
  // The types must be known before the adaptor exists.
  registerDBusMenuTypes();
  // The adaptor is a child of this object and is deleted with it; QtDBus exports it with
  // ExportAdaptors in start().
  new DBusMenuAdaptor(this);
}

DBusMenu::~DBusMenu() {
  // A path is set only after a successful registration, so only then is there something to
  // unregister.
  if (!path_.isEmpty()) bus_.unregisterObject(path_);
}

bool DBusMenu::start(const QString& path) {
  // A second start returns true and keeps the first path, whatever path it is given.
  if (!path_.isEmpty()) return true;
  if (!bus_.isConnected() || !bus_.registerObject(path, this, QDBusConnection::ExportAdaptors))
    return false;
  path_ = path;
  return true;
}

bool DBusMenu::contains(int id) const {
  // Valid ids run from 0 (the root) to the entry count: with 3 entries, 0 to 3 are known and 4 or
  // -1 are not.
  return id >= 0 && static_cast<size_t>(id) <= menu_.size();
}

std::optional<QVariantMap> DBusMenu::properties(int id, const QStringList& names) const {
  if (!contains(id)) return std::nullopt;
  QVariantMap properties;
  // The root carries only children-display, which marks it as holding a submenu.
  if (id == 0) {
    properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  } else if (const TrayMenuEntry& entry = menu_[static_cast<size_t>(id - 1)]; entry.separator) {
    properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
  } else {
    properties.insert(QStringLiteral("label"), entry.label);
    properties.insert(QStringLiteral("enabled"), true);
    properties.insert(QStringLiteral("visible"), true);
  }
  return filtered(std::move(properties), names);
}

std::optional<DBusMenuLayout> DBusMenu::layout(int parentId, int depth,
                                               const QStringList& names) const {
  std::optional<QVariantMap> properties = this->properties(parentId, names);
  if (!properties) return std::nullopt;
  DBusMenuLayout layout{parentId, std::move(*properties), {}};
  // Only the root has children.
  if (parentId == 0 && depth != 0) {
    for (int id = 1; static_cast<size_t>(id) <= menu_.size(); ++id)
      layout.children.append({id, *this->properties(id, names), {}});
  }
  return layout;
}

bool DBusMenu::event(int id, const QString& eventId) {
  if (!contains(id)) return false;
  // "opened" on the root emits opened() and is still accepted below.
  if (id == 0 && eventId == QLatin1String("opened")) emit opened();
  // Any other event, such as a root click or a hover on an entry, is accepted and does nothing.
  if (id == 0 || eventId != QLatin1String("clicked")) return true;
  const std::function<void()>& action = menu_[static_cast<size_t>(id - 1)].action;
  // A zero timer runs the action after the D-Bus call has returned; with this as context, it is
  // dropped if the menu is deleted first.
  if (action) QTimer::singleShot(0, this, action);
  return true;
}

}  // namespace zarnivel::ui

#include "dbus_menu.moc"
