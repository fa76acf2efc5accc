/*
 * Decides the desktop colour scheme from the settings portal first and from GNOME's key through
 * `gsettings` second, and reports each value through set(). start() either subscribes to
 * SettingChanged and calls readPortal, or, with no bus, goes straight to readGsettings. A failed
 * portal read retries once with Read and then falls back to readGsettings. That path runs one
 * `get` and, after its first usable answer, a long-lived `monitor` child whose lines also feed
 * set(). source_ records the last writer; once it is "portal", gsettings values are no longer
 * applied.
 */
#include "ui/adapters/colour_scheme_watcher.h"

#include <sys/prctl.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>
#include <csignal>

namespace zarnivel::ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
const QString kGnomeSchema = QStringLiteral("org.gnome.desktop.interface");

// Peels at most four layers of QDBusVariant and stops at the first layer holding anything else, so
// a Read reply and a ReadOne reply both end as the bare number; a deeper nesting comes back still
// wrapped and then fails the conversion in fromPortal.
QVariant unwrap(QVariant value) {
  // Read wraps the value in one more variant than ReadOne; a reply's
  // variant arrives as QDBusVariant.
  for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                      value.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth)
    value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace

ColourSchemeWatcher::ColourSchemeWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

// Disconnecting first keeps the monitor's remaining output from reaching a slot of this object
// while it is destroyed; the wait for the killed child is capped at one second.
ColourSchemeWatcher::~ColourSchemeWatcher() {
  if (monitor_) {
    monitor_->disconnect(this);
    monitor_->kill();
    monitor_->waitForFinished(1000);
  }
}

ColourScheme ColourSchemeWatcher::fromPortal(const QVariant& value) {
  const QVariant plain = unwrap(value);
  bool ok = false;
  const uint number = plain.toUInt(&ok);
  if (!ok) return ColourScheme::NoPreference;
  // Only 1 and 2 name a scheme; 0, 7 or any other unsigned number gives NoPreference, as does a
  // value that does not convert at all.
  switch (number) {
    case 1:
      return ColourScheme::Dark;
    case 2:
      return ColourScheme::Light;
    default:
      return ColourScheme::NoPreference;
  }
}

std::optional<ColourScheme> ColourSchemeWatcher::fromGsettings(const QString& line) {
  QString value = line.trimmed();
  const QString monitored = kKey + QLatin1Char(':');
  // The prefix is optional, so "  color-scheme: 'prefer-dark'\n" and "'prefer-dark'" both reduce
  // to 'prefer-dark' and give Dark; the quotes are part of the compared text, so an unquoted value
  // gives nullopt.
  if (value.startsWith(monitored)) value = value.mid(monitored.size()).trimmed();
  if (value == QLatin1String("'prefer-dark'")) return ColourScheme::Dark;
  if (value == QLatin1String("'prefer-light'")) return ColourScheme::Light;
  if (value == QLatin1String("'default'")) return ColourScheme::NoPreference;
  return std::nullopt;
}

void ColourSchemeWatcher::start() {
  // Without a bus the portal is never tried and no SettingChanged subscription is made.
  if (!bus_.isConnected()) {
    readGsettings();
    return;
  }
  // Changes come as a signal of the portal, whoever owns its name later.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
               SLOT(portalSettingChanged(QDBusMessage)));
  readPortal(QStringLiteral("ReadOne"));
}

void ColourSchemeWatcher::readPortal(const QString& method) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call << kGroup << kKey;
  // The reply is awaited for at most 2000 ms; a timeout arrives as an error reply and so ends in
  // readGsettings.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this,
          [this, method](QDBusPendingCallWatcher* watcher) {
            // Deleted later rather than now because this runs inside the watcher's own finished
            // signal.
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
              set(fromPortal(reply.arguments().constFirst()), QStringLiteral("portal"));
              return;
            }
            // Portals before ReadOne answer Read only.
            if (method == QLatin1String("ReadOne") &&
                reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
              // The retry happens at most once: with method Read the UnknownMethod test no longer
              // matches, so the next failure goes to gsettings.
              readPortal(QStringLiteral("Read"));
              return;
            }
            // Any other failure, such as a timeout, no portal on the bus or an empty reply,
            // switches to GNOME's key.
            readGsettings();
          });
}

void ColourSchemeWatcher::portalSettingChanged(const QDBusMessage& signal) {
  const QVariantList arguments = signal.arguments();
  // The arguments are namespace, key and value; every other setting the portal announces is
  // ignored, and the value is unwrapped as a read reply is.
  if (arguments.size() < 3 || arguments[0].toString() != kGroup || arguments[1].toString() != kKey)
    return;
  set(fromPortal(arguments[2]), QStringLiteral("portal"));
}

void ColourSchemeWatcher::readGsettings() {
  auto* get = new QProcess(this);
  connect(get, &QProcess::finished, this, [this, get](int code, QProcess::ExitStatus status) {
    get->deleteLater();
    const std::optional<ColourScheme> scheme =
        status == QProcess::NormalExit && code == 0
            ? fromGsettings(QString::fromUtf8(get->readAllStandardOutput()))
            : std::nullopt;
    if (!scheme) return;  // no GNOME key here: the platform's palette decides
    // A portal answer that arrived while `get` ran keeps priority over this one.
    if (source_ != QLatin1String("portal")) set(*scheme, QStringLiteral("gsettings"));
    // The monitor is started only once; a later call that finds monitor_ set only updates the
    // scheme.
    if (monitor_) return;
    monitor_ = new QProcess(this);
    connect(monitor_, &QProcess::readyReadStandardOutput, this, [this] {
      while (monitor_->canReadLine()) {
        const std::optional<ColourScheme> changed =
            fromGsettings(QString::fromUtf8(monitor_->readLine()));
        // A line that is neither form, such as a blank one, is skipped.
        if (changed && source_ != QLatin1String("portal"))
          set(*changed, QStringLiteral("gsettings"));
      }
    });
    // Ends with this process, also when it ends without running destructors.
    monitor_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    monitor_->start(QStringLiteral("gsettings"), {QStringLiteral("monitor"), kGnomeSchema, kKey});
  });
  // A missing program ends as a failed start; nothing is read then.
  connect(get, &QProcess::errorOccurred, this, [get](QProcess::ProcessError error) {
    // Only a failed start is cleaned up here; a crash still ends in finished, whose handler
    // deletes the process.
    if (error == QProcess::FailedToStart) get->deleteLater();
  });
  get->start(QStringLiteral("gsettings"), {QStringLiteral("get"), kGnomeSchema, kKey});
}

// source_ changes on every call, even for an unchanged scheme; answered_ makes the first call emit
// whatever its value, e.g. NoPreference, and later calls emit only when the scheme differs.
void ColourSchemeWatcher::set(ColourScheme scheme, const QString& source) {
  source_ = source;
  if (answered_ && scheme == scheme_) return;
  answered_ = true;
  scheme_ = scheme;
  emit schemeChanged(scheme);
}

}  // namespace zarnivel::ui
