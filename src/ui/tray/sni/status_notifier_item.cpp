/*
 * Serves the tray item on D-Bus as org.kde.StatusNotifierItem. The constructor builds the DBusMenu
 * and a private adaptor that exposes the item's state as properties and turns host calls into
 * activate() and contextMenu(). start() exports the menu and then the item, registers with the
 * watcher, and arms a bounded series of checks that register again when the watcher's list lacks
 * our entry; a service watcher also registers again whenever the watcher name gets a new owner.
 * setLabel() redraws the icon pixmaps only when what they show changes, and emits the change
 * signals the adaptor relays to hosts.
 */
#include "ui/tray/sni/status_notifier_item.h"

#include <QCursor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cmath>

#include "ui/tray/sni/dbus_menu.h"
#include "ui/tray/tray_icon_image.h"
#include "ui/tray/tray_label.h"

namespace zarnivel::ui {

// Writes the (iiay) structure; the field order must match both the D-Bus signature and operator>>
// below.
QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
  out.beginStructure();
  out << pixmap.width << pixmap.height << pixmap.argb;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap) {
  in.beginStructure();
  in >> pixmap.width >> pixmap.height >> pixmap.argb;
  in.endStructure();
  return in;
}

// Writes (sa(iiay)ss): icon name, pixmaps, title and text, in that order.
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
  out.beginStructure();
  out << tip.iconName << tip.pixmaps << tip.title << tip.text;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
  in.beginStructure();
  in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
  in.endStructure();
  return in;
}

// Converts to non-premultiplied ARGB32 and writes each 32-bit pixel big-endian, so the bytes come
// out as A, R, G, B whatever the host byte order; a 16x16 image gives 16*16*4 = 1024 bytes.
SniPixmap sniPixmap(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  SniPixmap pixmap{argb.width(), argb.height(), QByteArray()};
  // Widening to qsizetype before multiplying keeps width*height*4 out of int arithmetic.
  pixmap.argb.resize(qsizetype(argb.width()) * argb.height() * 4);
  auto* out = reinterpret_cast<uchar*>(pixmap.argb.data());
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x, out += 4)
      qToBigEndian<quint32>(line[x], out);
  }
  return pixmap;
}

void registerSniTypes() {
  // The static initialiser runs the registrations once per process, however many items are
  // constructed.
  static const bool once = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    return true;
  }();
  (void)once;
}

namespace {

const QString kPath = QString::fromLatin1(StatusNotifierItem::kObjectPath);
const QString kWatcher = QString::fromLatin1(StatusNotifierItem::kWatcherService);
const QString kMenuPath = QString::fromLatin1(StatusNotifierItem::kMenuPath);
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// Each icon redraw produces one pixmap per size, five in all.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48};

// The icon's step for a fraction: its whole percent (capped), -1 without one.
int iconStep(std::optional<double> fraction) {
  // A missing or non-finite fraction maps to -1, so such values compare equal to each other and
  // unequal to every real step.
  if (!fraction || !std::isfinite(*fraction)) return -1;
  // The fraction is clamped to [0, 2] and then floored to whole percents: 0.456 gives 45, 3.0
  // gives 200 and -0.1 gives 0.
  return static_cast<int>(std::floor(std::clamp(*fraction, 0.0, 2.0) * 100));
}

// The org.kde.StatusNotifierItem interface of the item, as hosts see it.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconThemePath READ empty)
  Q_PROPERTY(QString IconName READ empty)
  Q_PROPERTY(zarnivel::ui::SniPixmaps IconPixmap READ iconPixmap)
  Q_PROPERTY(QString IconAccessibleDesc READ iconAccessibleDesc)
  Q_PROPERTY(QString OverlayIconName READ empty)
  Q_PROPERTY(zarnivel::ui::SniPixmaps OverlayIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionIconName READ empty)
  Q_PROPERTY(zarnivel::ui::SniPixmaps AttentionIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionMovieName READ empty)
  Q_PROPERTY(QString AttentionAccessibleDesc READ iconAccessibleDesc)
  Q_PROPERTY(zarnivel::ui::SniToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
  Q_PROPERTY(QString XAyatanaLabel READ label)
  Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
  Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)

 public:
  // The adaptor is parented to the item, which is how QDBusAbstractAdaptor attaches to the object
  // that start() exports with ExportAdaptors.
  explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
      : QDBusAbstractAdaptor(item), item_(item) {
    // Relaying happens only through the explicit connects below, not through matching signal
    // signatures.
    setAutoRelaySignals(false);
    connect(item, &StatusNotifierItem::newTitle, this, &StatusNotifierItemAdaptor::NewTitle);
    connect(item, &StatusNotifierItem::newIcon, this, &StatusNotifierItemAdaptor::NewIcon);
    connect(item, &StatusNotifierItem::newToolTip, this, &StatusNotifierItemAdaptor::NewToolTip);
    connect(item, &StatusNotifierItem::xAyatanaNewLabel, this,
            &StatusNotifierItemAdaptor::XAyatanaNewLabel);
  }

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return QStringLiteral("zarnivel"); }
  QString title() const { return item_->title(); }
  QString label() const { return item_->label(); }
  QString status() const { return QStringLiteral("Active"); }
  int windowId() const { return 0; }
  // Shared getter for every string property the item leaves empty.
  QString empty() const { return {}; }
  SniPixmaps iconPixmap() const { return item_->iconPixmaps(); }
  SniPixmaps noPixmaps() const { return {}; }
  QString iconAccessibleDesc() const { return item_->iconDescription(); }
  SniToolTip toolTip() const { return item_->toolTip(); }
  bool itemIsMenu() const { return false; }
  // Always the fixed path that start() gives the menu.
  QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }
  QString labelGuide() const { return item_->labelGuide(); }
  uint orderingIndex() const { return 0; }

 public slots:
  // Activate and SecondaryActivate both lead to activate(), and the host's coordinates go through
  // pointOrPointer.
  void Activate(int x, int y) { item_->activate(x, y); }
  void SecondaryActivate(int x, int y) { item_->activate(x, y); }
  void ContextMenu(int x, int y) { item_->contextMenu(x, y); }
  // Scrolling is accepted and ignored.
  void Scroll(int, const QString&) {}
  // This call carries no coordinates, so (0, 0) makes activate() use the pointer position.
  void XAyatanaSecondaryActivate(uint) { item_->activate(0, 0); }

 signals:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);
  void XAyatanaNewLabel(const QString& label, const QString& guide);

 private:
  StatusNotifierItem* item_;
};

// (0, 0) is read as "no position given" and replaced by the current pointer position; a host that
// really reports the screen origin also gets the pointer.
QPoint pointOrPointer(int x, int y) {
  return (x == 0 && y == 0) ? QCursor::pos() : QPoint(x, y);
}

}  // namespace

bool isRegisteredEntry(const QString& entry, const QString& uniqueName, const QString& path) {
  // An empty unique name would prefix-match every entry, so it is rejected first.
  if (uniqueName.isEmpty()) return false;
  if (entry == uniqueName) return true;
  if (!entry.startsWith(uniqueName)) return false;
  QStringView rest = QStringView(entry).mid(uniqueName.size());
  // ":1.39@/StatusNotifierItem": the unique name, "@" and the path.
  if (rest.startsWith(QLatin1Char('@'))) rest = rest.mid(1);
  // ":1.39/StatusNotifierItem", or the path after "@"; ":1.390" is another name.
  return rest == path;
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, SniOptions options, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), options_(std::move(options)) {
  // The types must be known before the adaptors exist.
  registerSniTypes();
  // The menu is created as a child and shares the item's lifetime; it is exported only in start().
  menu_ = new DBusMenu(bus_, options_.menu, this);
  // The opened event carries no position, so the pointer at that moment becomes the anchor.
  connect(menu_, &DBusMenu::opened, this, [this] { anchor_ = QCursor::pos(); });
  // The adaptor must exist before registerObject in start(), because ExportAdaptors exports only
  // the adaptors present at that call; as a child it is deleted with the item.
  new StatusNotifierItemAdaptor(this);
  // pixmaps_ is still empty here, so both change flags are true and the initial icon is drawn at
  // every size.
  setLabel(QString(), std::nullopt);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Only what start() registered is unregistered; the menu, a child, unregisters its own path when
  // it is destroyed.
  if (exported_) bus_.unregisterObject(kPath);
}

// A blocking round trip to the bus daemon; value() waits for the reply and yields false when the
// call fails.
bool StatusNotifierItem::watcherPresent(QDBusConnection bus) {
  if (!bus.isConnected() || !bus.interface()) return false;
  return bus.interface()->isServiceRegistered(kWatcher).value();
}

bool StatusNotifierItem::start() {
  if (!bus_.isConnected()) return false;
  // exported_ makes the export happen only once, so the paths are never registered twice.
  if (!exported_) {
    // The menu first: a host reads the item's Menu as soon as it sees the item.
    if (!menu_->start(kMenuPath)) return false;
    // ExportAdaptors publishes the adaptor's interface, not this object's own slots and signals.
    exported_ = bus_.registerObject(kPath, this, QDBusConnection::ExportAdaptors);
    if (!exported_) return false;
  }
  // A new owner of the watcher name triggers a fresh registration; losing the owner (an empty
  // newOwner) does nothing.
  watcherWatch_ =
      new QDBusServiceWatcher(kWatcher, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcherWatch_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            if (!newOwner.isEmpty()) registerWithWatcher();
          });
  // The timer is single-shot and each successful check re-arms it, so one registration is followed
  // by at most options_.checks reads.
  checkTimer_ = new QTimer(this);
  checkTimer_->setSingleShot(true);
  checkTimer_->setInterval(options_.checkDelayMs);
  connect(checkTimer_, &QTimer::timeout, this, &StatusNotifierItem::checkRegistered);
  registerWithWatcher();
  return true;
}

void StatusNotifierItem::registerWithWatcher() {
  // Counted before sending, so tests can observe every attempt, retries included.
  ++registrations_;
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  // By object path: the watcher pairs it with our unique name.
  call << kPath;
  // The message is sent without waiting for a reply, so a missing or ignoring watcher is noticed
  // only by the checks or the owner watcher.
  bus_.send(call);
  // Each registration restarts the countdown: with checks = 3 and 1500 ms, the list is read about
  // 1.5 s, 3 s and 4.5 s later, unless a read misses our entry and registers again; with checks at
  // 0 no reads happen.
  checksLeft_ = options_.checks;
  if (checksLeft_ > 0) checkTimer_->start();
}

void StatusNotifierItem::checkRegistered() {
  // Reads the watcher's RegisteredStatusNotifierItems through the standard Properties.Get,
  // asynchronously, so the event loop never blocks.
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get << kWatcher << QStringLiteral("RegisteredStatusNotifierItems");
  // The call watcher deletes itself in its finished handler.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *w;
    // Every answer is counted, errors included.
    ++checksAnswered_;
    // No watcher: we register again when its name gets an owner.
    if (reply.isError()) return;
    // An empty list counts as not registered and falls through to a new registration.
    const QStringList items = reply.value().variant().toStringList();
    // Our unique name, such as ":1.39", which the watcher pairs with the object path.
    const QString me = bus_.baseService();
    for (const QString& entry : items) {
      if (isRegisteredEntry(entry, me, kPath)) {
        // Found: this check counts down and the next is scheduled; at zero the checks end.
        if (--checksLeft_ > 0) checkTimer_->start();
        return;
      }
    }
    // Not found: register again, which also resets the countdown, so an item dropped after each
    // check is registered again after each check.
    registerWithWatcher();
  });
}

void StatusNotifierItem::setLabel(const QString& title, std::optional<double> fraction) {
  // pixmaps_ is empty only before the first call, so the first call reports both the label and the
  // icon.
  const bool labelChanged = title != title_ || pixmaps_.isEmpty();
  // The icon shows whole percents: a change below that redraws nothing.
  const bool iconChanged = iconStep(fraction) != iconStep(fraction_) || pixmaps_.isEmpty() ||
                           iconText_ != drawnIconText_ || iconLevel_ != drawnIconLevel_;
  title_ = title;
  // label_ is computed again from the title on every call, even when the title has not changed.
  label_ = QString::fromStdString(labelBesideGauge(title.toStdString()));
  fraction_ = fraction;
  // With fraction 0.454 and then 0.459, both steps are 45, so nothing is redrawn and no NewIcon is
  // sent; 0.46 gives step 46 and redraws.
  if (iconChanged) {
    pixmaps_.clear();
    // Recording what was drawn lets a later setIconText or setIconLevel be noticed at the next
    // setLabel.
    drawnIconText_ = iconText_;
    drawnIconLevel_ = iconLevel_;
    for (int size : kIconSizes)
      pixmaps_.append(sniPixmap(trayIconImage(fraction, size, iconText_, iconLevel_)));
    emit newIcon();
  }
  // A title change alone also emits NewToolTip, because the tool tip shows the title when no tool
  // tip text is set.
  if (labelChanged) {
    emit newTitle();
    emit newToolTip();
    emit xAyatanaNewLabel(label_, labelGuide());
  }
}

QString StatusNotifierItem::iconDescription() const {
  // Described from fraction_, the value last passed to setLabel.
  return trayIconDescription(fraction_);
}

void StatusNotifierItem::setToolTipText(const QString& text) {
  // Unchanged text emits nothing.
  if (text == toolTipText_) return;
  toolTipText_ = text;
  emit newToolTip();
}

SniToolTip StatusNotifierItem::toolTip() const {
  // Hosts read the text as markup: escaped, one line per line.
  const QString text = toolTipText_.isEmpty() ? title_ : toolTipText_;
  // The icon name and pixmaps stay empty and the title is fixed; text "a<b\nc" becomes
  // "a&lt;b<br/>c".
  return {QString(),
          {},
          QStringLiteral("Zarnivel"),
          text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>"))};
}

void StatusNotifierItem::activate(int x, int y) {
  // The point is stored before the signal is emitted, so a slot that reads anchor() already sees
  // it.
  anchor_ = pointOrPointer(x, y);
  emit activated(*anchor_);
}

void StatusNotifierItem::contextMenu(int x, int y) {
  anchor_ = pointOrPointer(x, y);
  emit menuRequested(*anchor_);
}

}  // namespace zarnivel::ui

#include "status_notifier_item.moc"
