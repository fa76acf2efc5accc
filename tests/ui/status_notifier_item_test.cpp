// The tray item as a host sees it, over a private session bus: a stand-in
// StatusNotifierWatcher on a connection of its own records registrations,
// reads the item's properties and its menu, listens to its signals and calls
// Activate and the menu's events.
#include "ui/tray/sni/status_notifier_item.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

#include "core/platform/clock.h"
#include "support/local_time.h"
#include "support/test_environment.h"
#include "support/usage_log.h"
#include "ui/panel/menu_panel.h"
#include "ui/tray/sni/dbus_menu.h"
#include "ui/tray/sni/sni_tray_item.h"
#include "ui/tray/tray_item_factory.h"
#include "ui/tray/tray_menu.h"
#include "ui/ui_wait.h"
#include "ui/zarnivel_app.h"

namespace zarnivel::ui {
namespace {

using testing::waitUntil;

// The object paths and interface names the item and its menu export; the tests call them exactly
// as a host would.
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kMenuPath = QStringLiteral("/MenuBar");

// How a watcher writes an item's entry in RegisteredStatusNotifierItems, from
// the caller's unique name and the registered service or path.
using EntryForm = std::function<QString(const QString& sender, const QString& service)>;

// The data hosts send with a menu event.
const QDBusVariant kNoData{QVariant(0)};

// A StatusNotifierWatcher and host on its own bus connection.
class StandInWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  // One RegisterStatusNotifierItem call as received: the caller's unique bus name and the service
  // argument, which the item sets to its object path.
  struct Registration {
    QString sender;
    QString service;
  };

  // Stopping on destruction releases the watcher name and its connection, so the next test can
  // take them again.
  ~StandInWatcher() override { stop(); }

  // Connects anew (a new unique name, as a restarted host has) and takes the name.
  void start() {
    // Each start uses a new connection name, so the bus hands out a new unique name, as it does to
    // a restarted host.
    name_ = QStringLiteral("stand-in-watcher-%1").arg(++generation_);
    bus().registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    // An empty service matches these signals from any sender at the item's path.
    bus().connect(QString(), kItemPath, kItemInterface, QStringLiteral("XAyatanaNewLabel"), this,
                  SLOT(onNewLabel(QString, QString)));
    bus().connect(QString(), kItemPath, kItemInterface, QStringLiteral("NewIcon"), this,
                  SLOT(onNewIcon()));
    // The name is taken last, so when an item sees the watcher appear, the object is already
    // exported and both signals are subscribed.
    ASSERT_TRUE(bus().registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
  }

  // Leaves the bus, as a host that crashed.
  void stop() {
    // Does nothing when never started or already stopped.
    if (name_.isEmpty()) return;
    bus().unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    // Closing the connection gives up its names as well. Clearing the items means a restarted
    // watcher lists nothing until the item registers again.
    QDBusConnection::disconnectFromBus(name_);
    name_.clear();
    items_.clear();
  }

  // connectToBus with a name that is already connected returns that connection, so every call
  // after start shares one connection.
  QDBusConnection bus() {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_);
  }

  QStringList items() const { return items_; }
  // Always reports a host, so an item that checks for one goes ahead and shows itself.
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }

  // Reads one property of the item at `owner` without blocking the loop.
  QVariant property(const QString& owner, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        owner, kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kItemInterface << name;
    QDBusMessage reply = await(get);
    // Get wraps the value in a variant inside the reply; an error reply has no arguments and
    // yields an invalid QVariant.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }

  QDBusMessage callItem(const QString& owner, const QString& interface, const QString& method,
                        const QVariantList& args, const QString& path = kItemPath) {
    QDBusMessage call = QDBusMessage::createMethodCall(owner, path, interface, method);
    call.setArguments(args);
    return await(call);
  }

  // Sends without blocking and pumps events until answered, because the item lives in this same
  // process; a blocking call would stop the loop that has to serve it.
  QDBusMessage await(const QDBusMessage& call) {
    QDBusPendingCall pending = bus().asyncCall(call);
    waitUntil([&] { return pending.isFinished(); });
    return pending.reply();
  }

  // Every call is recorded here, including one that dropNext keeps out of the list, so tests can
  // count attempts.
  std::vector<Registration> registrations;
  QStringList labels;
  int newIcons = 0;
  // The next registration is acknowledged but left out of the list, as a host
  // that silently drops an item.
  bool dropNext = false;
  // By default the unique name and path are joined with nothing between them, one of the forms
  // RegistrationFormTest also tries.
  EntryForm entryForm = [](const QString& sender, const QString& service) {
    return sender + service;
  };

 public slots:
  // The trailing QDBusMessage parameter is filled by Qt D-Bus with the incoming call, which is how
  // the caller's unique name is learnt.
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    registrations.push_back({message.service(), service});
    if (dropNext) {
      dropNext = false;
      return;
    }
    items_.append(entryForm(message.service(), service));
  }
  void RegisterStatusNotifierHost(const QString&) {}

 private slots:
  // Only the label is kept; the second argument of XAyatanaNewLabel is ignored.
  void onNewLabel(const QString& label, const QString&) { labels.append(label); }
  void onNewIcon() { ++newIcons; }

 private:
  // Static, so names stay distinct across every start in the process, even when several watchers
  // exist.
  static inline int generation_ = 0;
  QString name_;
  QStringList items_;
};

class StatusNotifierItemTest : public ::testing::Test {
 protected:
  // Each test gets a temporary home with one session log holding a $5 request from a minute ago,
  // which the app's first scan turns into today's figure.
  StatusNotifierItemTest() {
    paths.home = home.path();
    paths.settingsFolder = home.path() + "/.config/Zarnivel";
    // A request a minute ago: today's cost is $5.00 once the first scan is in.
    testing::SessionLog(paths.logRoot(), "p/s.jsonl")
        .usage({.date = testing::earlierTodayUtc(SystemClock::instance().now(), 60), .dollars = 5});
  }

  // The unique name of this process's session bus connection, the one the app registers from and
  // answers on.
  QString me() const { return QDBusConnection::sessionBus().baseService(); }

  testing::TempDir home;
  Paths paths;
  StandInWatcher watcher;
};

TEST_F(StatusNotifierItemTest, RegistersByPathAndShowsTheLabelAsAHostReadsIt) {
  watcher.start();
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  // The watcher is up before the app is built, so the app picks the status notifier tray.
  ASSERT_EQ(app.trayMode(), ZarnivelApp::TrayMode::StatusNotifier);

  ASSERT_TRUE(waitUntil([&] { return !watcher.registrations.empty(); }));
  EXPECT_EQ(watcher.registrations[0].sender, me());
  // The service argument is the object path; the bus name comes from the sender.
  EXPECT_EQ(watcher.registrations[0].service, kItemPath);

  // The first scan's figure arrives as a new label; beside the gauge icon it
  // goes without the gauge glyph, everywhere else it is the whole title.
  ASSERT_TRUE(waitUntil([&] { return watcher.labels.contains(QStringLiteral("$5.00")); }))
      << watcher.labels.join(" | ").toStdString();
  EXPECT_EQ(watcher.property(me(), "XAyatanaLabel").toString(), QStringLiteral("$5.00"));
  EXPECT_EQ(watcher.property(me(), "Title").toString(), QStringLiteral("◔ $5.00"));
  EXPECT_EQ(watcher.property(me(), "Menu").value<QDBusObjectPath>().path(), kMenuPath);
  EXPECT_FALSE(watcher.property(me(), "XAyatanaLabelGuide").toString().isEmpty());
  EXPECT_EQ(watcher.property(me(), "Status").toString(), "Active");
  EXPECT_EQ(watcher.property(me(), "Id").toString(), "zarnivel");

  // The icon as a(iiay): whole ARGB32 images.
  const QVariant icon = watcher.property(me(), "IconPixmap");
  // An array of structs arrives as an undecoded QDBusArgument, so its signature is checked before
  // qdbus_cast decodes it.
  ASSERT_TRUE(icon.canConvert<QDBusArgument>());
  const QDBusArgument iconArg = icon.value<QDBusArgument>();
  EXPECT_EQ(iconArg.currentSignature(), "a(iiay)");
  const auto pixmaps = qdbus_cast<SniPixmaps>(iconArg);
  ASSERT_FALSE(pixmaps.isEmpty());
  for (const SniPixmap& p : pixmaps)
    EXPECT_EQ(p.argb.size(), p.width * p.height * 4);

  const QDBusArgument tipArg = watcher.property(me(), "ToolTip").value<QDBusArgument>();
  // The tool tip struct carries an icon name, pixmaps, a title and the text read below.
  EXPECT_EQ(tipArg.currentSignature(), "(sa(iiay)ss)");
  // The tool tip is the figures' own, line by line as markup.
  const QString tip = qdbus_cast<SniToolTip>(tipArg).text;
  // With no limit set, every span holds the same single $5 request.
  EXPECT_TRUE(tip.startsWith(QStringLiteral("Today $5.00<br/>5-hour window $5.00")))
      << tip.toStdString();
  EXPECT_TRUE(tip.contains(QStringLiteral("<br/>Week $5.00 · last 7 days"))) << tip.toStdString();
  EXPECT_FALSE(watcher.property(me(), "IconAccessibleDesc").toString().isEmpty());

  // Hosts find every property by introspection.
  const QDBusMessage xml = watcher.callItem(
      me(), QStringLiteral("org.freedesktop.DBus.Introspectable"), "Introspect", {});
  const QString text = xml.arguments().value(0).toString();
  // Raw strings keep the quotes and parentheses of the XML exactly as written.
  EXPECT_TRUE(text.contains(R"x(<property name="IconPixmap" type="a(iiay)" access="read")x"))
      << text.toStdString();
  EXPECT_TRUE(text.contains(R"x(<property name="ToolTip" type="(sa(iiay)ss)" access="read")x"));
  EXPECT_TRUE(text.contains(R"(<signal name="XAyatanaNewLabel">)"));

  // A change of the store reaches the host as a new label and a new icon.
  const int icons = watcher.newIcons;
  Settings settings = app.store().settings();
  settings.menuShows = "window";
  // A window limit of $10 with $5 used gives 50%, which becomes the label once the menu bar shows
  // the window.
  settings.windowBudget = 10;
  app.store().setSettings(settings);
  ASSERT_TRUE(waitUntil([&] { return watcher.labels.contains(QStringLiteral("50%")); }));
  EXPECT_GT(watcher.newIcons, icons);
  EXPECT_EQ(watcher.property(me(), "XAyatanaLabel").toString(), QStringLiteral("50%"));
  EXPECT_EQ(watcher.property(me(), "Title").toString(), QStringLiteral("◔ 50%"));
  EXPECT_TRUE(watcher.property(me(), "IconAccessibleDesc").toString().contains("50%"));
}

TEST_F(StatusNotifierItemTest, ActivateShowsThePanel) {
  watcher.start();
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_TRUE(waitUntil([&] { return !watcher.registrations.empty(); }));
  EXPECT_FALSE(app.panel().isVisible());

  // Activate carries screen coordinates where the host saw the click.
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
  // Once the first scan is in and the worker idle, its freed memory goes back.
  EXPECT_TRUE(waitUntil([&] { return app.heapReleases() == 1; }));
}

TEST_F(StatusNotifierItemTest, RegistersAgainWhenTheWatcherRestarts) {
  watcher.start();
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_TRUE(waitUntil([&] { return watcher.items().size() == 1; }));

  watcher.stop();
  // Cleared between stop and start, so index 0 below is the registration made after the restart.
  watcher.registrations.clear();
  watcher.start();
  ASSERT_TRUE(waitUntil([&] { return watcher.items().size() == 1; }));
  // The new registration comes from the same app connection as before.
  EXPECT_EQ(watcher.registrations.at(0).sender, me());
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

TEST_F(StatusNotifierItemTest, RegistersAgainWhenTheWatcherDropsTheItem) {
  watcher.start();
  watcher.dropNext = true;
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_TRUE(waitUntil([&] { return watcher.registrations.size() == 1; }));
  EXPECT_TRUE(watcher.items().isEmpty());
  // The longer timeout gives the item time to find itself missing from the list and register
  // again; two registrations in total show it did so exactly once.
  ASSERT_TRUE(waitUntil([&] { return watcher.items().size() == 1; }, 8000));
  EXPECT_EQ(watcher.registrations.size(), 2u);
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

// The one choice of tray item: a StatusNotifierItem while a watcher runs and
// the item can export itself; otherwise the next kind (none here: the
// offscreen platform has no system tray, so the program would be a window).
TEST_F(StatusNotifierItemTest, TheFactoryChoosesTheStatusNotifierItemOnlyWhenItCanServe) {
  QMenu contextMenu;
  QObject owner;
  EXPECT_EQ(makeTrayItem(QDBusConnection::sessionBus(), {}, &contextMenu, &owner), nullptr);

  watcher.start();
  TrayItem* item = makeTrayItem(QDBusConnection::sessionBus(), {}, &contextMenu, &owner);
  ASSERT_NE(qobject_cast<SniTrayItem*>(item), nullptr);
  // owner is the QObject parent, so the item is destroyed together with owner at the end of the
  // test.
  EXPECT_EQ(item->parent(), &owner);
  ASSERT_TRUE(waitUntil([&] { return watcher.registrations.size() == 1; }));

  // A second item finds the object path taken: it is not used.
  EXPECT_EQ(makeTrayItem(QDBusConnection::sessionBus(), {}, &contextMenu, &owner), nullptr);
  // The refused item is not left behind as a child of owner.
  EXPECT_EQ(owner.findChildren<TrayItem*>().size(), 1);

  // What the application gives the item is what the host reads.
  item->setLook(
      {QStringLiteral("◔ $3.00"), std::nullopt, QString(), QStringLiteral("Today $3.00")});
  // The label is the title without its leading glyph, as with the app's own look.
  ASSERT_TRUE(waitUntil([&] { return watcher.labels.contains(QStringLiteral("$3.00")); }));
  EXPECT_EQ(watcher.property(me(), "Title").toString(), QStringLiteral("◔ $3.00"));
  EXPECT_EQ(qdbus_cast<SniToolTip>(watcher.property(me(), "ToolTip").value<QDBusArgument>()).text,
            QStringLiteral("Today $3.00"));
}

// Names a watcher's entry form, so the parameterised test reports each case by that name.
struct EntryFormCase {
  const char* name;
  EntryForm form;
};

class RegistrationFormTest : public ::testing::TestWithParam<EntryFormCase> {};

// Whatever form the watcher lists the item in, the checks after the one
// registration find it and never register again.
TEST_P(RegistrationFormTest, RegistersOnce) {
  StandInWatcher watcher;
  watcher.entryForm = GetParam().form;
  watcher.start();
  // A short check delay and three checks keep the test fast; each check reads the watcher's list
  // and must find the item in the given form.
  StatusNotifierItem item(QDBusConnection::sessionBus(),
                          {.menu = {}, .checkDelayMs = 20, .checks = 3});
  ASSERT_TRUE(item.start());
  // After three answered checks, 150 ms more let any late second registration show up.
  ASSERT_TRUE(waitUntil([&] { return item.checksAnswered() >= 3; }));
  testing::spin(150);
  EXPECT_EQ(watcher.registrations.size(), 1u) << watcher.items().join(", ").toStdString();
  EXPECT_EQ(item.registrations(), 1);
}

// The last lambda turns each case's name into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    WatcherLists, RegistrationFormTest,
    ::testing::Values(
        EntryFormCase{"NameAtPath", [](const QString& sender,
                                       const QString& path) { return sender + "@" + path; }},
        EntryFormCase{"NameAndPath",
                      [](const QString& sender, const QString& path) { return sender + path; }},
        EntryFormCase{"BareName", [](const QString& sender, const QString&) { return sender; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsRegisteredEntry, OnlyOurNameWithOurPathOrNone) {
  struct Case {
    const char* entry;
    bool ours;
  };
  // Name matching must be exact: :1.390 begins with :1.39 and is still refused. So is a path that
  // only begins with ours, or one under it.
  const Case cases[] = {
      {":1.39@/StatusNotifierItem", true},
      {":1.39/StatusNotifierItem", true},
      {":1.39", true},
      {":1.390@/StatusNotifierItem", false},  // another connection's name
      {":1.390", false},
      {":1.3", false},
      {":1.39@/org/ayatana/NotificationItem/other", false},
      {":1.39/StatusNotifierItem/sub", false},
      {"org.kde.StatusNotifierItem-99-1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRegisteredEntry(c.entry, ":1.39", kItemPath), c.ours) << c.entry;
  }
  // An empty own name matches nothing, not even a bare name entry.
  EXPECT_FALSE(isRegisteredEntry(":1.39", "", kItemPath));
}

// The item's menu as a host reads it and clicks it.
class TrayMenuTest : public StatusNotifierItemTest {
 protected:
  // Menu calls go to the same bus name, at the menu path.
  QDBusMessage callMenu(const QString& method, const QVariantList& args) {
    return watcher.callItem(me(), kMenuInterface, method, args, kMenuPath);
  }

  // A clicked event with the data hosts send and timestamp 0; any error reply fails the test and
  // shows its message.
  void click(int id) {
    const QDBusMessage reply =
        callMenu("Event", {id, QStringLiteral("clicked"), QVariant::fromValue(kNoData), 0u});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }

  // GetLayout from root 0 with depth -1, meaning all levels. The reply's first argument is the
  // revision and the second the layout.
  DBusMenuLayout layout(const QStringList& names) {
    const QDBusMessage reply = callMenu("GetLayout", {0, -1, names});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.signature(), "u(ia{sv}av)");
    return qdbus_cast<DBusMenuLayout>(reply.arguments().value(1).value<QDBusArgument>());
  }
};

TEST_F(TrayMenuTest, LayoutListsTheEntriesWithMnemonics) {
  watcher.start();
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_TRUE(waitUntil([&] { return !watcher.registrations.empty(); }));

  const DBusMenuLayout root = layout({});
  EXPECT_EQ(root.id, 0);
  // children-display set to submenu marks the root as holding the entries.
  EXPECT_EQ(root.properties.value("children-display").toString(), "submenu");
  QStringList entries;
  for (const DBusMenuLayout& child : root.children) {
    EXPECT_TRUE(child.children.isEmpty());
    entries << (child.properties.value("type") == "separator"
                    ? QStringLiteral("---")
                    : child.properties.value("label").toString());
  }
  // Labels use underscores for mnemonics, the form hosts read, where Qt uses ampersands.
  EXPECT_EQ(entries,
            QStringList({"_Open Zarnivel", "_Clients & export…", "_Settings…", "---", "_Quit"}));

  // Only the properties asked for; depth 0 leaves the children out.
  const DBusMenuLayout labels = layout({"label"});
  // Five children include the separator at index 3, which has no label and so none of the
  // requested properties.
  ASSERT_EQ(labels.children.size(), 5);
  EXPECT_EQ(labels.children[0].properties.keys(), QStringList({"label"}));
  EXPECT_TRUE(labels.children[3].properties.isEmpty());
  const QDBusMessage shallow = callMenu("GetLayout", {0, 0, QStringList()});
  EXPECT_TRUE(qdbus_cast<DBusMenuLayout>(shallow.arguments().value(1).value<QDBusArgument>())
                  .children.isEmpty());

  const QDBusMessage group = callMenu(
      "GetGroupProperties", {QVariant::fromValue(QList<int>{5, 42}), QStringList{"label"}});
  ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
  const auto items = qdbus_cast<DBusMenuItems>(group.arguments().value(0).value<QDBusArgument>());
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].id, 5);
  EXPECT_EQ(items[0].properties.value("label").toString(), "_Quit");

  // Ids follow the entries in order from 1: id 2 is the second entry and id 5, after the separator
  // at 4, is Quit.
  const QDBusMessage label = callMenu("GetProperty", {2, QStringLiteral("label")});
  EXPECT_EQ(label.arguments().value(0).value<QDBusVariant>().variant().toString(),
            "_Clients & export…");
  // AboutToShow answers false: the host need not fetch the layout again.
  EXPECT_EQ(callMenu("AboutToShow", {0}).arguments().value(0), QVariant(false));

  // Unknown items are errors, not empty answers.
  EXPECT_EQ(callMenu("GetProperty", {42, QStringLiteral("label")}).type(),
            QDBusMessage::ErrorMessage);
  EXPECT_EQ(callMenu("GetLayout", {42, -1, QStringList()}).type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(
      callMenu("Event", {42, QStringLiteral("clicked"), QVariant::fromValue(kNoData), 0u}).type(),
      QDBusMessage::ErrorMessage);

  // Hosts find the whole interface by introspection.
  const QString xml =
      watcher.callItem(me(), "org.freedesktop.DBus.Introspectable", "Introspect", {}, kMenuPath)
          .arguments()
          .value(0)
          .toString();
  for (const char* member :
       {R"(<method name="GetLayout">)", R"(<method name="GetGroupProperties">)",
        R"(<method name="GetProperty">)", R"(<method name="Event">)",
        R"(<method name="EventGroup">)", R"(<method name="AboutToShow">)",
        R"(<method name="AboutToShowGroup">)", R"(<signal name="LayoutUpdated">)",
        R"(<signal name="ItemsPropertiesUpdated">)", R"(<property name="Version" type="u")"})
    EXPECT_TRUE(xml.contains(QLatin1String(member))) << member << "\n" << xml.toStdString();
  // Waits for the scan to end before the app is destroyed, so no scan is running at teardown, as
  // the other app tests also do.
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

TEST_F(TrayMenuTest, ClickedEntriesOpenThePanelAndTheWindows) {
  watcher.start();
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_TRUE(waitUntil([&] { return !watcher.registrations.empty(); }));

  // "Open Zarnivel" opens the panel where the item was last activated.
  watcher.callItem(me(), kItemInterface, "Activate", {300, 30});
  ASSERT_TRUE(waitUntil([&] { return app.panel().isVisible(); }));
  // The panel's position after Activate at (300, 30) is recorded, so the menu entry can be checked
  // to open it in the same place.
  const QPoint atItem = app.panel().pos();
  app.panel().hide();
  click(1);
  EXPECT_TRUE(waitUntil([&] { return app.panel().isVisible(); })) << "Open Zarnivel";
  EXPECT_EQ(app.panel().pos(), atItem);
  // Ids 2 and 3 open the clients and settings windows, which do not exist before their first
  // click.
  for (const auto& [id, window] : {std::pair{2, "clients"}, std::pair{3, "settings"}}) {
    EXPECT_EQ(app.window(window), nullptr);
    click(id);
    EXPECT_TRUE(waitUntil([&] { return app.window(window) && app.window(window)->isVisible(); }))
        << window;
  }

  // Several events at once; an unknown id comes back as an error of the group.
  app.window("settings")->close();
  app.panel().hide();
  const QDBusMessage group = callMenu(
      "EventGroup",
      {QVariant::fromValue(DBusMenuEvents{
          {1, "clicked", kNoData, 0}, {3, "hovered", kNoData, 0}, {42, "clicked", kNoData, 0}})});
  ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
  EXPECT_EQ(qdbus_cast<QList<int>>(group.arguments().value(0)), QList<int>{42});
  EXPECT_TRUE(waitUntil([&] { return app.panel().isVisible(); }));
  // A short wait gives a mishandled hover time to open the settings window.
  testing::spin(50);
  EXPECT_EQ(app.window("settings"), nullptr) << "a hover opened a window";
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

TEST_F(TrayMenuTest, QuitEndsTheEventLoopAfterAnswering) {
  watcher.start();
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_TRUE(waitUntil([&] { return !watcher.registrations.empty(); }));
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));

  // Id 5 is Quit. The call is sent without waiting, because both the reply and the quit need the
  // event loop that exec below runs.
  QDBusPendingCall pending = watcher.bus().asyncCall(
      QDBusMessage::createMethodCall(me(), kMenuPath, kMenuInterface, "Event")
      << 5 << QStringLiteral("clicked") << QVariant::fromValue(kNoData) << 0u);
  QTimer giveUp;
  giveUp.setSingleShot(true);
  // If Quit never ends the loop, this timer exits it with 7 after 5 s, so the test fails instead
  // of hanging.
  QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  giveUp.start(5000);
  EXPECT_EQ(QCoreApplication::exec(), 0) << "Quit did not end the event loop";
  // Checked after the loop ended, which shows that the reply was sent before the quit took effect.
  ASSERT_TRUE(waitUntil([&] { return pending.isFinished(); }));
  EXPECT_FALSE(pending.isError()) << pending.error().message().toStdString();
}

TEST(TrayMenu, QtMenuTextKeepsMnemonicsAndAmpersands) {
  // An underscore before a letter becomes the ampersand mnemonic, and a literal ampersand is
  // doubled.
  EXPECT_EQ(qtMenuText("_Clients & export…"), "&Clients && export…");
  EXPECT_EQ(qtMenuText("_Quit"), "&Quit");
  // A doubled underscore becomes one literal underscore, while the single one before x becomes the
  // mnemonic.
  EXPECT_EQ(qtMenuText("snake__case_x"), "snake_case&x");
  EXPECT_EQ(qtMenuText("plain"), "plain");
}

TEST_F(StatusNotifierItemTest, ContextMenuShowsTheSameMenu) {
  watcher.start();
  ZarnivelApp app(QDBusConnection::sessionBus(), paths);
  ASSERT_TRUE(waitUntil([&] { return !watcher.registrations.empty(); }));
  QStringList texts;
  for (QAction* action : app.contextMenu().actions())
    texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
  EXPECT_EQ(texts,
            QStringList({"&Open Zarnivel", "&Clients && export…", "&Settings…", "---", "&Quit"}));
  // ContextMenu at (40, 20) opens the app's own menu and leaves the panel hidden.
  watcher.callItem(me(), kItemInterface, "ContextMenu", {40, 20});
  EXPECT_TRUE(waitUntil([&] { return app.contextMenu().isVisible(); }));
  EXPECT_FALSE(app.panel().isVisible());
  // Action 2 is Settings…, after Open and Clients.
  app.contextMenu().actions().at(2)->trigger();
  EXPECT_TRUE(waitUntil([&] { return app.window("settings") != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return !app.store().scanning(); }));
}

TEST(SniPixmap, PixelsAreArgbInNetworkByteOrder) {
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0x80));
  image.setPixel(1, 0, qRgba(0xff, 0x00, 0x7f, 0xff));
  const SniPixmap p = sniPixmap(image);
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 1);
  // Each pixel is four bytes in alpha, red, green, blue order whatever the host byte order.
  // qRgba(0x11, 0x22, 0x33, 0x80) becomes 80 11 22 33, and the opaque second pixel becomes ff ff
  // 00 7f.
  EXPECT_EQ(p.argb, QByteArray::fromHex("80112233ffff007f"));
}

}  // namespace
}  // namespace zarnivel::ui

#include "status_notifier_item_test.moc"
