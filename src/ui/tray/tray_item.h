#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

#include "ui/tray/tray_icon_image.h"

namespace zarnivel::ui {

// What a tray item shows of the figures.
struct TrayLook {
  // The title as trayLabel() writes it, gauge glyph first.
  QString title;
  // The icon's gauge (see trayIconImage); absent when the title shows money.
  std::optional<double> fraction;
  // Text drawn into the icon under the gauge, for trays that show no label;
  // empty for none.
  QString iconText;
  // The figures' tool tip (plain text); empty shows the title.
  QString toolTip;
  // The colour of the icon's pie.
  IconLevel level = IconLevel::Normal;
};

// The program's item in the desktop's tray, whatever protocol carries it
// (tray/sni/: a StatusNotifierItem on D-Bus; tray/system_tray/: Qt's
// QSystemTrayIcon, an XEmbed icon on X11). makeTrayItem() picks one. The item
// shows what it is given and tells what the user did; the panel, the menu's
// actions and the windows belong to the application. Main thread only.
class TrayItem : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~TrayItem() override;

  // Shows `look`; the first call also makes the item visible where it is not
  // from the start.
  virtual void setLook(const TrayLook& look) = 0;

  // Where the item is, as well as the tray tells: for a panel opened from the
  // menu. Absent when the tray has not said.
  virtual std::optional<QPoint> anchor() const = 0;
  // The icon's own rectangle on the screen, where the tray tells it (an
  // XEmbed tray does): a panel goes against it rather than against a point.
  virtual std::optional<QRect> iconGeometry() const { return std::nullopt; }

  // Whether the item can show a message itself (a balloon beside the icon),
  // for desktops without a notification service; showMessage() does nothing
  // where it cannot.
  virtual bool canShowMessages() const { return false; }
  virtual void showMessage(const QString& title, const QString& body);

 signals:
  // The user clicked the item: the panel belongs at `at`.
  void activated(QPoint at);
  // The tray asks for the item's menu at `at` (trays that draw the menu
  // themselves never ask).
  void menuRequested(QPoint at);
};

}  // namespace zarnivel::ui
