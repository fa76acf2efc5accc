// The colour scheme as the desktop tells it, over a private session bus: a
// stand-in settings portal on a connection of its own answers ReadOne (or
// only Read, as portals before ReadOne do) and sends SettingChanged; without
// a portal, a stand-in `gsettings` program on PATH answers for GNOME's key.
#include "ui/adapters/colour_scheme_watcher.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/ui_wait.h"

namespace zarnivel::ui {
namespace {

using testing::waitUntil;

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// org.freedesktop.portal.Settings as xdg-desktop-portal 1.15 and later serve it.
class StandInPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  uint scheme = 0;
  int reads = 0;

 public slots:
  QDBusVariant ReadOne(const QString& group, const QString& key) {
    ++reads;
    if (group != QLatin1String("org.freedesktop.appearance") ||
        key != QLatin1String("color-scheme"))
      return QDBusVariant(QVariant(QString()));
    return QDBusVariant(QVariant(scheme));
  }

 signals:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

// A portal from before ReadOne: Read gives the value inside one more variant.
class OlderStandInPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  uint scheme = 0;

 public slots:
  QDBusVariant Read(const QString&, const QString&) {
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme))));
  }
};

// Serves `portal` under the portal's name on a connection of its own for as
// long as it lives.
class PortalConnection {
 public:
  PortalConnection(QObject* portal, const QString& name)
      : name_(name), bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {
    EXPECT_TRUE(bus_.registerObject(
        kPath, portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    EXPECT_TRUE(bus_.registerService(kService));
  }
  ~PortalConnection() {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(name_);
  }
  void changed(const QString& group, const QString& key, uint scheme) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
    EXPECT_TRUE(bus_.send(signal));
  }

 private:
  QString name_;
  QDBusConnection bus_;
};

struct Seen {
  std::vector<ColourScheme> schemes;
};

void record(ColourSchemeWatcher& watcher, Seen& seen) {
  QObject::connect(&watcher, &ColourSchemeWatcher::schemeChanged, &watcher,
                   [&seen](ColourScheme scheme) { seen.schemes.push_back(scheme); });
}

TEST(ColourSchemeWatcher, ReadsThePortalAndFollowsItsChanges) {
  StandInPortal portal;
  portal.scheme = 1;
  PortalConnection serving(&portal, QStringLiteral("portal-current"));
  ColourSchemeWatcher watcher(QDBusConnection::sessionBus());
  Seen seen;
  record(watcher, seen);
  watcher.start();
  ASSERT_TRUE(waitUntil([&] { return !seen.schemes.empty(); }));
  EXPECT_EQ(seen.schemes.front(), ColourScheme::Dark);
  EXPECT_EQ(watcher.source(), "portal");
  EXPECT_EQ(portal.reads, 1);

  // Another key of the same group, then the scheme itself: only the latter counts.
  serving.changed(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 2);
  serving.changed(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 2);
  serving.changed(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
  ASSERT_TRUE(waitUntil([&] { return seen.schemes.size() >= 2; }));
  testing::spin(100);
  EXPECT_EQ(seen.schemes, (std::vector{ColourScheme::Dark, ColourScheme::Light}));
  serving.changed(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
  ASSERT_TRUE(waitUntil([&] { return seen.schemes.size() >= 3; }));
  EXPECT_EQ(watcher.scheme(), ColourScheme::NoPreference);
}

TEST(ColourSchemeWatcher, FallsBackToReadOnPortalsWithoutReadOne) {
  OlderStandInPortal portal;
  portal.scheme = 2;
  PortalConnection serving(&portal, QStringLiteral("portal-older"));
  ColourSchemeWatcher watcher(QDBusConnection::sessionBus());
  Seen seen;
  record(watcher, seen);
  watcher.start();
  ASSERT_TRUE(waitUntil([&] { return !seen.schemes.empty(); }));
  EXPECT_EQ(seen.schemes.front(), ColourScheme::Light);
  EXPECT_EQ(watcher.source(), "portal");
}

// Without a portal on the bus, GNOME's key through the gsettings program: read
// once, then followed through its monitor.
TEST(ColourSchemeWatcher, WithoutAPortalReadsAndMonitorsGnomesKey) {
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  const QString script = bin.filePath(QStringLiteral("gsettings"));
  {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "#!/bin/sh\n"
        "[ \"$2\" = org.gnome.desktop.interface ] && [ \"$3\" = color-scheme ] || exit 1\n"
        "case \"$1\" in\n"
        "  get) echo \"'prefer-dark'\" ;;\n"
        "  monitor) sleep 0.3; echo \"color-scheme: 'prefer-light'\"; exec sleep 30 ;;\n"
        "esac\n");
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path().toStdString() + ":" + oldPath).c_str(), 1);
  {
    ColourSchemeWatcher watcher(QDBusConnection::sessionBus());
    Seen seen;
    record(watcher, seen);
    watcher.start();
    ASSERT_TRUE(waitUntil([&] { return seen.schemes.size() >= 2; }));
    EXPECT_EQ(seen.schemes, (std::vector{ColourScheme::Dark, ColourScheme::Light}));
    EXPECT_EQ(watcher.source(), "gsettings");
  }  // the monitor ends with the watcher
  ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(ColourSchemeWatcher, ReadsTheValuesAsTheyArrive) {
  EXPECT_EQ(ColourSchemeWatcher::fromPortal(QVariant(1u)), ColourScheme::Dark);
  EXPECT_EQ(ColourSchemeWatcher::fromPortal(QVariant(2u)), ColourScheme::Light);
  EXPECT_EQ(ColourSchemeWatcher::fromPortal(QVariant(7u)), ColourScheme::NoPreference);
  EXPECT_EQ(ColourSchemeWatcher::fromPortal(QVariant(QStringLiteral("dark"))),
            ColourScheme::NoPreference);
  EXPECT_EQ(ColourSchemeWatcher::fromPortal(QVariant::fromValue(QDBusVariant(QVariant(1u)))),
            ColourScheme::Dark);
  EXPECT_EQ(ColourSchemeWatcher::fromGsettings(QStringLiteral("'prefer-dark'\n")),
            ColourScheme::Dark);
  EXPECT_EQ(ColourSchemeWatcher::fromGsettings(QStringLiteral("color-scheme: 'default'")),
            ColourScheme::NoPreference);
  EXPECT_EQ(ColourSchemeWatcher::fromGsettings(QStringLiteral("No such key “color-scheme”")),
            std::nullopt);
}

}  // namespace
}  // namespace zarnivel::ui

#include "colour_scheme_watcher_test.moc"
