#pragma once

#include "ui/tray/tray_item.h"

class QMenu;
class QSystemTrayIcon;

namespace zarnivel::ui {

// The tray item as Qt's QSystemTrayIcon (an XEmbed icon on X11): the gauge
// icon with the figure drawn in, the tool tip, `contextMenu` on a right click
// (Qt shows it by itself), activated() on any other click, at the icon when
// the tray tells its geometry, else at the pointer. It shows messages as the
// tray's balloons. Visible from the first setLook().
class SystemTrayItem final : public TrayItem {
  Q_OBJECT

 public:
  // `contextMenu` must outlive the item.
  explicit SystemTrayItem(QMenu* contextMenu, QObject* parent = nullptr);

  void setLook(const TrayLook& look) override;
  // The icon's centre and rectangle, when the tray tells where the icon is.
  std::optional<QPoint> anchor() const override;
  std::optional<QRect> iconGeometry() const override;
  bool canShowMessages() const override { return true; }
  void showMessage(const QString& title, const QString& body) override;

  QSystemTrayIcon& icon() const { return *icon_; }

 private:
  QSystemTrayIcon* icon_;
};

}  // namespace zarnivel::ui
