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

class QDBusServiceWatcher;
class QTimer;

namespace zarnivel::ui {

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

// The tray item as a StatusNotifierItem (org.kde.StatusNotifierItem) at
// /StatusNotifierItem on a bus connection, registered with
// org.kde.StatusNotifierWatcher by object path. The label is the Ayatana
// label (XAyatanaLabel), the Title and the tool tip; the icon is the gauge of
// trayIconImage(). It registers again whenever the watcher's owner changes and
// when the watcher's list lacks the item shortly after a registration. A host's
// Activate (and ContextMenu, SecondaryActivate) becomes activated(point), with
// the pointer's position when the host sends (0, 0).
// Main thread only; never waits for the bus after start().
class StatusNotifierItem : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kObjectPath = "/StatusNotifierItem";

  explicit StatusNotifierItem(QDBusConnection bus, QObject* parent = nullptr);
  ~StatusNotifierItem() override;

  // True when a StatusNotifierWatcher owns its name on `bus` (asks the bus and
  // waits for the answer; for start-up only).
  static bool watcherPresent(QDBusConnection bus);

  // Exports the item and registers it; false when the object path is taken.
  bool start();

  // Sets the label and the icon's fraction, telling hosts what changed.
  void setLabel(const QString& label, std::optional<double> fraction);
  // Text drawn into the icon under the gauge (see trayIconImage); empty for
  // none. Takes effect at the next setLabel().
  void setIconText(const QString& text) { iconText_ = text; }

  // What the item exposes (read by the adaptor).
  const QString& label() const { return label_; }
  QString labelGuide() const { return label_; }
  SniPixmaps iconPixmaps() const { return pixmaps_; }
  QString iconDescription() const;
  SniToolTip toolTip() const;

  // How often the item has sent RegisterStatusNotifierItem (for tests).
  int registrations() const { return registrations_; }

  // Called by the adaptor.
  void activate(int x, int y);

 signals:
  void activated(QPoint at);
  // Relayed to the bus by the adaptor.
  void newTitle();
  void newIcon();
  void newToolTip();
  void xAyatanaNewLabel(const QString& label, const QString& guide);

 private:
  void registerWithWatcher();
  void checkRegistered();

  QDBusConnection bus_;
  QDBusServiceWatcher* watcherWatch_ = nullptr;
  QTimer* checkTimer_ = nullptr;
  QString label_;
  std::optional<double> fraction_;
  QString iconText_;
  QString drawnIconText_;
  SniPixmaps pixmaps_;
  bool exported_ = false;
  int registrations_ = 0;
  int checksLeft_ = 0;
};

}  // namespace zarnivel::ui

Q_DECLARE_METATYPE(zarnivel::ui::SniPixmap)
Q_DECLARE_METATYPE(zarnivel::ui::SniToolTip)
