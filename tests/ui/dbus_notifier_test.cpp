// The notifier against a stand-in notification service on a private session
// bus, and with no service at all.
#include "ui/adapters/dbus_notifier.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>
#include <vector>

#include "ui/ui_wait.h"

namespace zarnivel::ui {
namespace {

using testing::spin;
using testing::waitUntil;

// Exports its slots on its own named connection. Its name then comes and goes on the bus the way a
// real service's would, as seen by the notifier on the shared session connection.
class StandInNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Call {
    QString app;
    uint replacesId;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout;
  };

  StandInNotificationService() {
    bus().registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                         QDBusConnection::ExportAllSlots);
    bus().registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  // The name is released and the connection closed, so the next test starts with no service on the
  // bus.
  ~StandInNotificationService() override {
    bus().unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-notifications"));
  }
  // Connecting with the same connection name returns the already-open connection, so the
  // constructor and the destructor both act on a single connection.
  static QDBusConnection bus() {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("stand-in-notifications"));
  }

  std::vector<Call> calls;

 public slots:
  uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints,
              int timeout) {
    calls.push_back({app, replacesId, icon, summary, body, actions, hints, timeout});
    // Returns ids 1, 2 and so on, in order of the calls.
    return uint(calls.size());
  }
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

// Collects what Qt logs while it exists.
class LogCapture {
 public:
  // The lines are static because the handler is a plain function pointer with no object. The
  // previous handler comes back when the capture ends.
  LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::record); }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  static inline QStringList lines;

 private:
  static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
    lines.append(text);
  }
  QtMessageHandler previous_;
};

TEST(DBusNotifier, PostsNotifyWithTheAppNameIconTitleBodyAndAByteUrgency) {
  StandInNotificationService service;
  DBusNotifier notifier(QDBusConnection::sessionBus());
  // The notifier learns whether the name is owned only through asynchronous bus replies, so the
  // test waits for them before posting.
  ASSERT_TRUE(waitUntil([&] { return notifier.serviceAvailable(); }));

  notifier.requestPermission();
  notifier.post("window-2025-12-15T10:00:00Z-70", "5-hour window at 74%",
                "Resets 3:00 PM · ≈ $7.49 of $10");
  ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 1; }));
  const auto& call = service.calls[0];
  EXPECT_EQ(call.app, "Zarnivel");
  EXPECT_EQ(call.icon, "zarnivel");
  // The installed desktop file, so that the desktop can attribute (and let
  // the user silence) the application's notifications.
  EXPECT_EQ(call.hints["desktop-entry"].toString(), "io.github.zarnivel.Zarnivel");
  EXPECT_EQ(call.replacesId, 0u);
  EXPECT_EQ(call.summary, "5-hour window at 74%");
  EXPECT_EQ(call.body, QStringLiteral("Resets 3:00 PM · ≈ $7.49 of $10"));
  EXPECT_TRUE(call.actions.isEmpty());
  ASSERT_TRUE(call.hints.contains("urgency"));
  // Urgency must travel as a byte, as the desktop notification specification types it. The value 1
  // means normal.
  EXPECT_EQ(call.hints["urgency"].metaType().id(), QMetaType::UChar);
  EXPECT_EQ(call.hints["urgency"].toInt(), 1);
  // A timeout of -1 leaves the display time to the server.
  EXPECT_EQ(call.timeout, -1);
}

TEST(DBusNotifier, WithoutAServicePostsNothingAndSaysNothing) {
  LogCapture::lines.clear();
  LogCapture capture;
  DBusNotifier notifier(QDBusConnection::sessionBus());
  spin(300);  // the bus's answers about the name arrive
  EXPECT_FALSE(notifier.serviceAvailable());
  // This post has no service to receive it and must not be queued. Only the later post may reach
  // the service once it appears, as the size check below confirms.
  notifier.post("week-1", "Week at 90%", "body");
  spin(200);

  // A service that appears later gets the later posts only.
  StandInNotificationService service;
  ASSERT_TRUE(waitUntil([&] { return notifier.serviceAvailable(); }));
  notifier.post("week-2", "Week at 100%", "body");
  ASSERT_TRUE(waitUntil([&] { return !service.calls.empty(); }));
  spin(100);
  ASSERT_EQ(service.calls.size(), 1u);
  EXPECT_EQ(service.calls[0].summary, "Week at 100%");
  // Neither the post without a service nor the service appearing later may log anything.
  EXPECT_TRUE(LogCapture::lines.isEmpty()) << LogCapture::lines.join("\n").toStdString();
}

TEST(DBusNotifier, WithoutAServiceTheFallbackShowsIt) {
  DBusNotifier notifier(QDBusConnection::sessionBus());
  QStringList shown;
  notifier.setFallback([&](const QString& title, const QString& body) { shown << title << body; });
  spin(300);
  notifier.post("week-1", "Week at 90%", "Resets Mon");
  // The fallback runs synchronously inside post(), since nothing spins between the call and the
  // check.
  EXPECT_EQ(shown, (QStringList{"Week at 90%", "Resets Mon"}));

  StandInNotificationService service;
  ASSERT_TRUE(waitUntil([&] { return notifier.serviceAvailable(); }));
  notifier.post("week-2", "Week at 100%", "Resets Mon");
  ASSERT_TRUE(waitUntil([&] { return !service.calls.empty(); }));
  // Once the service is available, posts go to the service instead and the fallback is no longer
  // called.
  EXPECT_EQ(shown.size(), 2);
}

TEST(DBusNotifier, WithoutABusPostsNothing) {
  // A connection name that was never opened gives a disconnected connection. post() must simply
  // return.
  DBusNotifier notifier(QDBusConnection(QStringLiteral("no such connection")));
  EXPECT_FALSE(notifier.serviceAvailable());
  notifier.post("id", "title", "body");
}

}  // namespace
}  // namespace zarnivel::ui

#include "dbus_notifier_test.moc"
