#include "ui/zarnivel_app.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include "core/figures/figure_text.h"
#include "core/platform/clock.h"
#include "ui/adapters/dbus_notifier.h"
#include "ui/adapters/heap_release.h"
#include "ui/adapters/qt_scheduler.h"
#include "ui/adapters/window_registry.h"
#include "ui/panel/menu_panel.h"
#include "ui/panel/panel_placement.h"
#include "ui/tray/gauge_icon.h"
#include "ui/tray/sni/sni_tray_item.h"
#include "ui/tray/tray_icon_image.h"
#include "ui/tray/tray_item.h"
#include "ui/tray/tray_item_factory.h"
#include "ui/tray/tray_label.h"
#include "ui/tray/tray_menu.h"
#include "ui/windows/clients_window.h"
#include "ui/windows/save_dialog.h"
#include "ui/windows/settings_window.h"

namespace zarnivel::ui {

namespace {

// The icon's colour: the level a status bar shows, so that "today" too turns
// orange and red as the more used period nears its limit.
IconLevel iconLevelOf(const Figures& figures) {
  switch (barLevel(figures)) {
    case BarLevel::Critical:
      return IconLevel::Critical;
    case BarLevel::Warning:
      return IconLevel::Warning;
    case BarLevel::Normal:
      break;
  }
  return IconLevel::Normal;
}

}  // namespace

ZarnivelApp::ZarnivelApp(QDBusConnection bus, Paths paths, QObject* parent)
    : QObject(parent),
      scheduler_(std::make_unique<QtScheduler>()),
      notifier_(std::make_unique<DBusNotifier>(bus)),
      calendar_(makeIcuCalendar()) {
  store_ = std::make_unique<Store>(
      StoreMode::Live, StoreEnvironment{SystemClock::instance(), *calendar_, std::move(paths),
                                        *scheduler_, *notifier_});
  statusPublisher_ =
      std::make_unique<StatusPublisher>(*store_, statusFilePath(store_->environment().paths));
  saveDialog_ = std::make_unique<QtSaveDialog>();
  windows_ = std::make_unique<WindowRegistry>();
  windows_->declare(QStringLiteral("clients"), QStringLiteral("Clients & export"),
                    [this] { return new ClientsWindow(*store_, *saveDialog_); });
  windows_->declare(QStringLiteral("settings"), QStringLiteral("Zarnivel settings"),
                    [this] { return new SettingsWindow(*store_); });
  panel_ = std::make_unique<MenuPanel>(*store_, *this, [this] { quit(); });
  const TrayMenu menu =
      standardTrayMenu([this] { showPanel(trayAnchor()); },
                       [this](const QString& id) { openWindow(id, true); }, [this] { quit(); });
  contextMenu_.reset(buildQMenu(menu, nullptr));

  tray_ = makeTrayItem(bus, menu, contextMenu_.get(), this);
  if (tray_) {
    mode_ = qobject_cast<SniTrayItem*>(tray_) ? TrayMode::StatusNotifier : TrayMode::SystemTray;
    if (tray_->canShowMessages()) {
      notifier_->setFallback(
          [this](const QString& title, const QString& body) { tray_->showMessage(title, body); });
    }
    connect(tray_, &TrayItem::activated, this, &ZarnivelApp::showPanel);
    connect(tray_, &TrayItem::menuRequested, this, [this](QPoint at) { contextMenu_->popup(at); });
  }
  if (!tray_) {
    mode_ = TrayMode::Window;
    panel_->setWindowFlags(Qt::Window);
    panel_->installEventFilter(this);
  } else if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    // Wayland lets no client place its windows or keep them above others, so
    // the tray item's panel is an ordinary window wherever the compositor puts it.
    panel_->setWindowFlags(Qt::Window);
    panel_->setWindowTitle(QStringLiteral("Zarnivel"));
  }

  releaseTimer_ = new QTimer(this);
  releaseTimer_->setInterval(100);
  connect(releaseTimer_, &QTimer::timeout, this, &ZarnivelApp::releaseHeapWhenIdle);

  updateTray();
  wasScanning_ = store_->scanning();
  observer_ = store_->subscribe([this] { onStoreChanged(); });
  if (mode_ == TrayMode::Window) panel_->show();
}

ZarnivelApp::~ZarnivelApp() {
  store_->unsubscribe(observer_);
  // Views go before the store they hold.
  contextMenu_.reset();
  panel_.reset();
  windows_.reset();
}

void ZarnivelApp::onStoreChanged() {
  updateTray();
  const bool scanning = store_->scanning();
  // A scan has ended: its memory is freed once the worker has also written
  // the ledger, so wait for the worker to be idle.
  if (wasScanning_ && !scanning) releaseTimer_->start();
  wasScanning_ = scanning;
}

void ZarnivelApp::releaseHeapWhenIdle() {
  if (scheduler_->busy()) return;  // the timer asks again
  releaseTimer_->stop();
  if (releaseFreeHeap(!releasedOnce_)) ++heapReleases_;
  releasedOnce_ = true;
}

void ZarnivelApp::updateTray() {
  const Figures& figures = store_->figures();
  const QString label = QString::fromStdString(trayLabel(figures));
  const std::optional<double> fraction = trayFraction(figures);
  const IconLevel level = iconLevelOf(figures);
  // Trays that show no label get the figure inside the icon.
  const QString iconText = mode_ != TrayMode::Window && trayIconShowsText()
                               ? QString::fromStdString(shortTitleText(figures))
                               : QString();
  const QString toolTip = QString::fromStdString(figures.tooltip);
  if (label == label_ && fraction == fraction_ && iconText == iconText_ && toolTip == toolTip_ &&
      level == level_ && !label_.isEmpty())
    return;
  label_ = label;
  toolTip_ = toolTip;
  fraction_ = fraction;
  iconText_ = iconText;
  level_ = level;
  if (tray_) {
    tray_->setLook({label, fraction, iconText, toolTip, level});
  } else {
    panel_->setWindowTitle(label);
    panel_->setWindowIcon(gaugeIcon(fraction, QString(), level));
  }
}

QPoint ZarnivelApp::trayAnchor() const {
  if (tray_)
    if (const std::optional<QPoint> at = tray_->anchor()) return *at;
  // No word from the tray where its item is (a StatusNotifierItem never
  // activated yet): where trays sit, at the end of the bar.
  const QPoint pointer = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return pointer;
  return trayCornerGuess(screen->geometry(), workAreaAt(screen->geometry().center()));
}

StatusNotifierItem* ZarnivelApp::statusNotifierItem() const {
  const auto* sni = qobject_cast<SniTrayItem*>(tray_);
  return sni ? &sni->item() : nullptr;
}

void ZarnivelApp::showPanel(QPoint at) {
  if (!panel_->isDropDown()) {
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    return;
  }
  // An XEmbed tray tells where its icon is: the panel goes against it and the
  // panel's strut rather than against a point inside the bar.
  if (tray_) {
    if (const std::optional<QRect> icon = tray_->iconGeometry()) {
      panel_->showAt(*icon);
      return;
    }
  }
  panel_->showAt(at);
}

void ZarnivelApp::showPanelAtTray() {
  showPanel(trayAnchor());
}

void ZarnivelApp::openWindow(const QString& id, bool activate) {
  windows_->openWindow(id, activate);
}

QWidget* ZarnivelApp::window(const QString& id) const {
  return windows_->window(id);
}

void ZarnivelApp::quit() {
  QCoreApplication::quit();
}

bool ZarnivelApp::scanInFlight() const {
  return scheduler_->busy();
}

bool ZarnivelApp::eventFilter(QObject* watched, QEvent* event) {
  // Without a tray the panel's window is the program: closing it quits.
  if (watched == panel_.get() && event->type() == QEvent::Close) quit();
  return QObject::eventFilter(watched, event);
}

}  // namespace zarnivel::ui
