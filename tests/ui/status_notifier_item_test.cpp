// The tray item as a host sees it, over a private session bus: a stand-in
// StatusNotifierWatcher on a connection of its own records registrations,
// reads the item's properties, listens to its signals and calls Activate.
#include "ui/tray/status_notifier_item.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QImage>
#include <QStringList>
#include <vector>

#include "core/platform/clock.h"
#include "support/test_environment.h"
#include "support/usage_log.h"
#include "ui/panel/menu_panel.h"
#include "ui/ui_wait.h"
#include "ui/zarnivel_app.h"

namespace zarnivel::ui {
namespace {

using testing::waitUntil;

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");

// A StatusNotifierWatcher and host on its own bus connection.
class StandInWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  struct Registration {
    QString sender;
    QString service;
  };

  ~StandInWatcher() override { stop(); }

  // Connects anew (a new unique name, as a restarted host has) and takes the name.
  void start() {
    name_ = QStringLiteral("stand-in-watcher-%1").arg(++generation_);
    bus().registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    bus().connect(QString(), kItemPath, kItemInterface, QStringLiteral("XAyatanaNewLabel"), this,
                  SLOT(onNewLabel(QString, QString)));
    bus().connect(QString(), kItemPath, kItemInterface, QStringLiteral("NewIcon"), this,
                  SLOT(onNewIcon()));
    ASSERT_TRUE(bus().registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
  }

  // Leaves the bus, as a host that crashed.
  void stop() {
    if (name_.isEmpty()) return;
    bus().unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    QDBusConnection::disconnectFromBus(name_);
    name_.clear();
    items_.clear();
  }

  QDBusConnection bus() {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_);
  }

  QStringList items() const { return items_; }
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }

  // Reads one property of the item at `owner` without blocking the loop.
  QVariant property(const QString& owner, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        owner, kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kItemInterface << name;
    QDBusMessage reply = await(get);
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }

  QDBusMessage callItem(const QString& owner, const QString& interface, const QString& method,
                        const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(owner, kItemPath, interface, method);
    call.setArguments(args);
    return await(call);
  }

  QDBusMessage await(const QDBusMessage& call) {
    QDBusPendingCall pending = bus().asyncCall(call);
    waitUntil([&] { return pending.isFinished(); });
    return pending.reply();
  }

  std::vector<Registration> registrations;
  QStringList labels;
  int newIcons = 0;
  // The next registration is acknowledged but left out of the list, as a host
  // that silently drops an item.
  bool dropNext = false;

 public slots:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    registrations.push_back({message.service(), service});
    if (dropNext) {
      dropNext = false;
      return;
    }
    items_.append(message.service() + service);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 private slots:
  void onNewLabel(const QString& label, const QString&) { labels.append(label); }
  void onNewIcon() { ++newIcons; }

 private:
  static inline int generation_ = 0;
  QString name_;
  QStringList items_;
};

class StatusNotifierItemTest : public ::testing::Test {
 protected:
  StatusNotifierItemTest() {
    paths.home = home.path();
    paths.settingsFolder = home.path() + "/.config/Zarnivel";
    // A request a minute ago: today's cost is $5.00 once the first scan is in.
    testing::SessionLog(paths.logRoot(), "p/s.jsonl")
        .usage({.date = SystemClock::instance().now() - 60, .dollars = 5});
  }

  QString me() const { return QDBusConnection::sessionBus().baseService(); }

  testing::TempDir home;
  Paths paths;
  StandInWatcher watcher;
};

TEST_F(StatusNotifierItemTest, RegistersByPathAndShowsTheLabelAsAHostReadsIt) {
  watcher.start();
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_EQ(app.trayMode(), ZarnivelApp::TrayMode::StatusNotifier);

  ASSERT_TRUE(waitUntil([&] { return !watcher.registrations.empty(); }));
  EXPECT_EQ(watcher.registrations[0].sender, me());
  EXPECT_EQ(watcher.registrations[0].service, kItemPath);

  // The first scan's figure arrives as a new label.
  ASSERT_TRUE(waitUntil([&] { return watcher.labels.contains(QStringLiteral("◔ $5.00")); }))
      << watcher.labels.join(" | ").toStdString();
  EXPECT_EQ(watcher.property(me(), "XAyatanaLabel").toString(), QStringLiteral("◔ $5.00"));
  EXPECT_EQ(watcher.property(me(), "Title").toString(), QStringLiteral("◔ $5.00"));
  EXPECT_FALSE(watcher.property(me(), "XAyatanaLabelGuide").toString().isEmpty());
  EXPECT_EQ(watcher.property(me(), "Status").toString(), "Active");
  EXPECT_EQ(watcher.property(me(), "Id").toString(), "zarnivel");

  // The icon as a(iiay): whole ARGB32 images.
  const QVariant icon = watcher.property(me(), "IconPixmap");
  ASSERT_TRUE(icon.canConvert<QDBusArgument>());
  const QDBusArgument iconArg = icon.value<QDBusArgument>();
  EXPECT_EQ(iconArg.currentSignature(), "a(iiay)");
  const auto pixmaps = qdbus_cast<SniPixmaps>(iconArg);
  ASSERT_FALSE(pixmaps.isEmpty());
  for (const SniPixmap& p : pixmaps)
    EXPECT_EQ(p.argb.size(), p.width * p.height * 4);

  const QDBusArgument tipArg = watcher.property(me(), "ToolTip").value<QDBusArgument>();
  EXPECT_EQ(tipArg.currentSignature(), "(sa(iiay)ss)");
  EXPECT_EQ(qdbus_cast<SniToolTip>(tipArg).text, QStringLiteral("◔ $5.00"));
  EXPECT_FALSE(watcher.property(me(), "IconAccessibleDesc").toString().isEmpty());

  // Hosts find every property by introspection.
  const QDBusMessage xml = watcher.callItem(
      me(), QStringLiteral("org.freedesktop.DBus.Introspectable"), "Introspect", {});
  const QString text = xml.arguments().value(0).toString();
  EXPECT_TRUE(text.contains(R"x(<property name="IconPixmap" type="a(iiay)" access="read")x"))
      << text.toStdString();
  EXPECT_TRUE(text.contains(R"x(<property name="ToolTip" type="(sa(iiay)ss)" access="read")x"));
  EXPECT_TRUE(text.contains(R"(<signal name="XAyatanaNewLabel">)"));

  // A change of the store reaches the host as a new label and a new icon.
  const int icons = watcher.newIcons;
  Settings settings = app.store().settings();
  settings.menuShows = "window";
  settings.windowBudget = 10;
  app.store().setSettings(settings);
  ASSERT_TRUE(waitUntil([&] { return watcher.labels.contains(QStringLiteral("◔ 50%")); }));
  EXPECT_GT(watcher.newIcons, icons);
  EXPECT_EQ(watcher.property(me(), "XAyatanaLabel").toString(), QStringLiteral("◔ 50%"));
  EXPECT_TRUE(watcher.property(me(), "IconAccessibleDesc").toString().contains("50%"));
}

TEST_F(StatusNotifierItemTest, ActivateShowsThePanel) {
  watcher.start();
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_TRUE(waitUntil([&] { return !watcher.registrations.empty(); }));
  EXPECT_FALSE(app.panel().isVisible());

  QDBusMessage reply = watcher.callItem(me(), kItemInterface, "Activate", {120, 30});
  EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
  ASSERT_TRUE(waitUntil([&] { return app.panel().isVisible(); }));

  // A second Activate never toggles it away; hosts that send (0, 0) get it too.
  watcher.callItem(me(), kItemInterface, "Activate", {120, 30});
  EXPECT_TRUE(app.panel().isVisible());
  app.panel().hide();
  watcher.callItem(me(), kItemInterface, "Activate", {0, 0});
  ASSERT_TRUE(waitUntil([&] { return app.panel().isVisible(); }));
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

TEST_F(StatusNotifierItemTest, RegistersAgainWhenTheWatcherRestarts) {
  watcher.start();
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_TRUE(waitUntil([&] { return watcher.items().size() == 1; }));

  watcher.stop();
  watcher.registrations.clear();
  watcher.start();
  ASSERT_TRUE(waitUntil([&] { return watcher.items().size() == 1; }));
  EXPECT_EQ(watcher.registrations.at(0).sender, me());
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

TEST_F(StatusNotifierItemTest, RegistersAgainWhenTheWatcherDropsTheItem) {
  watcher.start();
  watcher.dropNext = true;
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_TRUE(waitUntil([&] { return watcher.registrations.size() == 1; }));
  EXPECT_TRUE(watcher.items().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return watcher.items().size() == 1; }, 8000));
  EXPECT_EQ(watcher.registrations.size(), 2u);
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

TEST(SniPixmap, PixelsAreArgbInNetworkByteOrder) {
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0x80));
  image.setPixel(1, 0, qRgba(0xff, 0x00, 0x7f, 0xff));
  const SniPixmap p = sniPixmap(image);
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 1);
  EXPECT_EQ(p.argb, QByteArray::fromHex("80112233ffff007f"));
}

}  // namespace
}  // namespace zarnivel::ui

#include "status_notifier_item_test.moc"
