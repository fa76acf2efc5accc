#pragma once

#include <QDBusConnection>

#include "ui/tray/tray_item.h"
#include "ui/tray/tray_menu.h"

class QMenu;
class QObject;

namespace zarnivel::ui {

// The tray item for this desktop, owned by `parent`: a StatusNotifierItem
// (serving `menu`) when a StatusNotifierWatcher runs on `bus` and the item
// could export itself there, else a QSystemTrayIcon item (with `contextMenu`,
// which must outlive it) when the desktop has a system tray, else null: the
// program then shows itself as an ordinary window. The one place that
// chooses; an item for another desktop joins the choice here.
TrayItem* makeTrayItem(QDBusConnection bus, const TrayMenu& menu, QMenu* contextMenu,
                       QObject* parent);

}  // namespace zarnivel::ui
