#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <optional>

#include "ui/tray/tray_icon_image.h"
#include "ui/tray/tray_menu.h"

class QDBusServiceWatcher;
class QTimer;

namespace zarnivel::ui {

class DBusMenu;

// One icon image as a StatusNotifierItem carries it: width, height and ARGB32
// pixels in network byte order (D-Bus type (iiay)).
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;
};
using SniPixmaps = QList<SniPixmap>;

// The tool tip of a StatusNotifierItem (D-Bus type (sa(iiay)ss)).
struct SniToolTip {
  QString iconName;
  SniPixmaps pixmaps;
  QString title;
  QString text;
};

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip);

// `image` as SniPixmap: ARGB32 (not premultiplied), big-endian per pixel.
SniPixmap sniPixmap(const QImage& image);

// Registers the D-Bus types above; the item calls it before its adaptor
// exists (reading a property of an unregistered type hangs the caller).
void registerSniTypes();

// True when `entry`, one entry of a watcher's RegisteredStatusNotifierItems,
// names the item at `path` of the connection `uniqueName`. Watchers write it
// as "<service>@<path>" (GNOME), "<service><path>" or the bare service.
bool isRegisteredEntry(const QString& entry, const QString& uniqueName, const QString& path);

// How a StatusNotifierItem behaves beyond its defaults.
struct SniOptions {
  // The menu hosts show (served as com.canonical.dbusmenu at kMenuPath).
  TrayMenu menu;
  // After a registration the watcher's list is read `checks` times,
  // `checkDelayMs` apart, for hosts that silently drop an item.
  int checkDelayMs = 1500;
  int checks = 3;
};

// The tray item as a StatusNotifierItem (org.kde.StatusNotifierItem) at
// /StatusNotifierItem on a bus connection, registered with
// org.kde.StatusNotifierWatcher by object path, with its menu at /MenuBar. The
// title (as trayLabel() writes it, gauge glyph first) is the Title and the
// tool tip; the Ayatana label (XAyatanaLabel), shown beside the icon, is the
// title without its glyph, because the icon (trayIconImage()) already is the
// gauge. The item registers once; it registers again when the watcher's owner
// changes, or when a check shortly after a registration finds no entry of
// ours in the watcher's list. A host's Activate and SecondaryActivate become
// activated(point), ContextMenu becomes menuRequested(point), with the
// pointer's position when the host sends (0, 0). anchor() is where the item
// was last seen: that point, or the pointer when the host opened the menu
// (hosts open it on a click on the item).
// Main thread only; never waits for the bus after start().
class StatusNotifierItem : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kObjectPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

  StatusNotifierItem(QDBusConnection bus, SniOptions options, QObject* parent = nullptr);
  ~StatusNotifierItem() override;

  // True when a StatusNotifierWatcher owns its name on `bus` (asks the bus and
  // waits for the answer; for start-up only).
  static bool watcherPresent(QDBusConnection bus);

  // Exports the item and its menu and registers it; false when an object
  // path is taken.
  bool start();

  // Sets the title and the icon's fraction, telling hosts what changed.
  void setLabel(const QString& title, std::optional<double> fraction);
  // Text drawn into the icon under the gauge (see trayIconImage); empty for
  // none. Takes effect at the next setLabel().
  void setIconText(const QString& text) { iconText_ = text; }
  // The colour level of the icon's pie (see trayIconImage); takes effect at
  // the next setLabel().
  void setIconLevel(IconLevel level) { iconLevel_ = level; }
  // The tool tip's lines (the figures' tooltip, plain text); empty shows the
  // title. Tells hosts when it changed.
  void setToolTipText(const QString& text);

  // What the item exposes (read by the adaptor).
  const QString& title() const { return title_; }
  const QString& label() const { return label_; }
  QString labelGuide() const { return label_; }
  SniPixmaps iconPixmaps() const { return pixmaps_; }
  QString iconDescription() const;
  SniToolTip toolTip() const;

  // How often the item has sent RegisterStatusNotifierItem, and how many
  // checks of the watcher's list have been answered (for tests).
  int registrations() const { return registrations_; }
  int checksAnswered() const { return checksAnswered_; }

  // Where a window opened from the item belongs: the point of the last
  // activation or menu opening; absent before either.
  std::optional<QPoint> anchor() const { return anchor_; }

  // Called by the adaptor.
  void activate(int x, int y);
  void contextMenu(int x, int y);

 signals:
  void activated(QPoint at);
  void menuRequested(QPoint at);
  // Relayed to the bus by the adaptor.
  void newTitle();
  void newIcon();
  void newToolTip();
  void xAyatanaNewLabel(const QString& label, const QString& guide);

 private:
  void registerWithWatcher();
  void checkRegistered();

  QDBusConnection bus_;
  SniOptions options_;
  DBusMenu* menu_ = nullptr;
  QDBusServiceWatcher* watcherWatch_ = nullptr;
  QTimer* checkTimer_ = nullptr;
  QString title_;
  QString toolTipText_;
  QString label_;
  std::optional<double> fraction_;
  QString iconText_;
  QString drawnIconText_;
  IconLevel iconLevel_ = IconLevel::Normal;
  IconLevel drawnIconLevel_ = IconLevel::Normal;
  SniPixmaps pixmaps_;
  bool exported_ = false;
  int registrations_ = 0;
  int checksLeft_ = 0;
  int checksAnswered_ = 0;
  std::optional<QPoint> anchor_;
};

}  // namespace zarnivel::ui

Q_DECLARE_METATYPE(zarnivel::ui::SniPixmap)
Q_DECLARE_METATYPE(zarnivel::ui::SniToolTip)
