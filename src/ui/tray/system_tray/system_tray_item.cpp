/*
 * Drives a QSystemTrayIcon that the item owns: setLook() sets the gauge icon and tool tip and
 * shows the icon on the first call, a click other than a right click emits activated() at the
 * icon's centre or else the pointer, and messages go out as the tray's balloons.
 */
#include "ui/tray/system_tray/system_tray_item.h"

#include <QCursor>
#include <QMenu>
#include <QRect>
#include <QSystemTrayIcon>

#include "ui/tray/gauge_icon.h"

namespace zarnivel::ui {

SystemTrayItem::SystemTrayItem(QMenu* contextMenu, QObject* parent)
    : TrayItem(parent), icon_(new QSystemTrayIcon(this)) {
  icon_->setContextMenu(contextMenu);
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // A right click shows the context menu; Qt shows it by itself.
            if (reason != QSystemTrayIcon::Context)
              emit activated(anchor().value_or(QCursor::pos()));
          });
}

void SystemTrayItem::setLook(const TrayLook& look) {
  icon_->setIcon(gaugeIcon(look.fraction, look.iconText, look.level));
  icon_->setToolTip(look.toolTip.isEmpty() ? look.title : look.toolTip);
  if (!icon_->isVisible()) icon_->show();
}

std::optional<QPoint> SystemTrayItem::anchor() const {
  const QRect icon = icon_->geometry();
  // An invalid rectangle means the tray gave no geometry, so the click handler falls back to
  // QCursor::pos().
  if (!icon.isValid()) return std::nullopt;
  return icon.center();
}

std::optional<QRect> SystemTrayItem::iconGeometry() const {
  const QRect icon = icon_->geometry();
  if (!icon.isValid()) return std::nullopt;
  return icon;
}

void SystemTrayItem::showMessage(const QString& title, const QString& body) {
  icon_->showMessage(title, body, QSystemTrayIcon::Information);
}

}  // namespace zarnivel::ui
