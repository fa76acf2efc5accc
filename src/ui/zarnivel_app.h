#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "core/bar/status_publisher.h"
#include "core/platform/calendar.h"
#include "core/platform/paths.h"
#include "core/store/store.h"
#include "ui/adapters/window_opener.h"
#include "ui/tray/tray_icon_image.h"

class QMenu;
class QTimer;

namespace zarnivel::ui {

class DBusNotifier;
class MenuPanel;
class QtSaveDialog;
class QtScheduler;
class StatusNotifierItem;
class TrayItem;
class WindowRegistry;

// The tray application: the one self-refreshing Store of the process (Qt
// scheduler, D-Bus notifier, system clock, the desktop's calendar), the panel,
// the windows "clients" and "settings", and exactly one way of being seen: the
// tray item makeTrayItem() chooses (a StatusNotifierItem when a watcher runs
// on the bus, else QSystemTrayIcon when the desktop has a tray), else the
// panel as a small ordinary window titled with the label. On Wayland, which lets no client place
// its windows, the tray item's panel is an ordinary window titled "Zarnivel" instead of the
// drop-down. The tray's text follows every change of the store.
// Needs a QApplication; main thread only; owns everything it creates.
class ZarnivelApp : public QObject, public WindowOpener {
  Q_OBJECT

 public:
  enum class TrayMode { StatusNotifier, SystemTray, Window };

  // `bus` is the session bus (a disconnected one means none); `paths` where
  // logs and settings live.
  ZarnivelApp(QDBusConnection bus, Paths paths, QObject* parent = nullptr);
  ~ZarnivelApp() override;

  Store& store() { return *store_; }
  MenuPanel& panel() { return *panel_; }
  TrayMode trayMode() const { return mode_; }
  // The current tray text, as last shown.
  const QString& label() const { return label_; }
  // The StatusNotifierItem, when that is the mode.
  StatusNotifierItem* statusNotifierItem() const;
  // The menu as a QMenu (QSystemTrayIcon's context menu in that mode).
  QMenu& contextMenu() const { return *contextMenu_; }
  // How often freed heap memory has been handed back (for benchmarks).
  int heapReleases() const { return heapReleases_; }

  // Shows the panel near `at` (or where the tray mode places it: against the
  // icon's geometry in an XEmbed tray).
  void showPanel(QPoint at);
  // Shows the panel at the tray item, as well as the mode tells where it is
  // (a second start of the program asks for this): the XEmbed icon's
  // geometry, the StatusNotifierItem's last activation, else the pointer.
  void showPanelAtTray();
  void openWindow(const QString& id, bool activate) override;
  // The open window `id`, or null.
  QWidget* window(const QString& id) const;
  // Ends the event loop; the process then exits with status 0.
  void quit();
  // True while a background scan is queued or running.
  bool scanInFlight() const;

 private:
  void updateTray();
  // Where the tray item is, as well as the mode tells: for the panel opened
  // from the menu.
  QPoint trayAnchor() const;
  void onStoreChanged();
  void releaseHeapWhenIdle();
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::unique_ptr<QtScheduler> scheduler_;
  std::unique_ptr<DBusNotifier> notifier_;
  std::unique_ptr<LocalCalendar> calendar_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<QtSaveDialog> saveDialog_;
  std::unique_ptr<WindowRegistry> windows_;
  std::unique_ptr<MenuPanel> panel_;
  std::unique_ptr<QMenu> contextMenu_;
  TrayMode mode_ = TrayMode::Window;
  // Owned by this object; null in TrayMode::Window.
  TrayItem* tray_ = nullptr;
  QString label_;
  std::optional<double> fraction_;
  QString iconText_;
  std::optional<IconLevel> level_;  // the icon's colour, as last drawn
  QString toolTip_;
  // Keeps the status file of status bars current; goes before the store.
  std::unique_ptr<StatusPublisher> statusPublisher_;
  Store::ObserverId observer_ = 0;
  bool wasScanning_ = false;
  bool releasedOnce_ = false;
  int heapReleases_ = 0;
  QTimer* releaseTimer_ = nullptr;
};

}  // namespace zarnivel::ui
