/*
 * Picks the tray item: it tries a StatusNotifierItem first when a watcher is on the bus, falls
 * back to a QSystemTrayIcon item when a system tray exists, and otherwise returns null.
 */
#include "ui/tray/tray_item_factory.h"

#include <QSystemTrayIcon>

#include "ui/tray/sni/sni_tray_item.h"
#include "ui/tray/sni/status_notifier_item.h"
#include "ui/tray/system_tray/system_tray_item.h"

namespace zarnivel::ui {

TrayItem* makeTrayItem(QDBusConnection bus, const TrayMenu& menu, QMenu* contextMenu,
                       QObject* parent) {
  if (StatusNotifierItem::watcherPresent(bus)) {
    auto* item = new SniTrayItem(bus, SniOptions{.menu = menu}, parent);
    if (item->start()) return item;
    // An item that failed to start is freed here, so the tray icon is tried next and no half-made
    // item is left behind.
    delete item;
  }
  if (QSystemTrayIcon::isSystemTrayAvailable()) return new SystemTrayItem(contextMenu, parent);
  return nullptr;
}

}  // namespace zarnivel::ui
