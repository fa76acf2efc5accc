#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <optional>

#include "ui/widgets/appearance.h"

class QProcess;

namespace zarnivel::ui {

// Follows the desktop's colour scheme. It asks the settings portal
// (org.freedesktop.portal.Settings on org.freedesktop.portal.Desktop: ReadOne,
// or Read on portals older than ReadOne, of org.freedesktop.appearance
// color-scheme) and listens to its SettingChanged signal. Where no portal
// answers, it reads GNOME's org.gnome.desktop.interface color-scheme key
// with the `gsettings` program ("get", then "monitor" for changes; the
// monitor is a child process that ends with the watcher or the process). Where neither
// answers, the scheme stays NoPreference.
//
// schemeChanged() is emitted once with the first answer and then at every
// change. Never blocks: every call is asynchronous. Main thread only.
class ColourSchemeWatcher : public QObject {
  Q_OBJECT

 public:
  // `bus` is the session bus; a disconnected one goes straight to GNOME's key.
  explicit ColourSchemeWatcher(QDBusConnection bus, QObject* parent = nullptr);
  ~ColourSchemeWatcher() override;

  // Starts asking; the answer comes through schemeChanged().
  void start();

  ColourScheme scheme() const { return scheme_; }
  // Where the scheme was last read: "portal", "gsettings" or "" (nowhere yet).
  const QString& source() const { return source_; }

  // The portal's value (an unsigned 0, 1 or 2, possibly wrapped in further
  // variants as Read gives it); NoPreference for anything else.
  static ColourScheme fromPortal(const QVariant& value);
  // One line of `gsettings get` ("'prefer-dark'") or `gsettings monitor`
  // ("color-scheme: 'prefer-dark'"); absent for a line that is neither.
  static std::optional<ColourScheme> fromGsettings(const QString& line);

 signals:
  void schemeChanged(zarnivel::ui::ColourScheme scheme);

 public slots:
  // The portal's signal (D-Bus delivers to public slots only).
  void portalSettingChanged(const QDBusMessage& signal);

 private:
  void readPortal(const QString& method);
  void readGsettings();
  void set(ColourScheme scheme, const QString& source);

  QDBusConnection bus_;
  ColourScheme scheme_ = ColourScheme::NoPreference;
  QString source_;
  bool answered_ = false;
  QProcess* monitor_ = nullptr;
};

}  // namespace zarnivel::ui
