#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace zarnivel::ui {

// One running application per user session. On a session bus the first
// instance owns the name org.zarnivel.Zarnivel and serves ShowPanel at
// /org/zarnivel/Zarnivel; a later one finds the name taken, asks the owner to
// show its panel and gives way. Without a session bus the first instance holds
// an exclusive lock on a file in $XDG_RUNTIME_DIR (else the temporary folder),
// released when the process ends. Main thread only.
class SingleInstance : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.zarnivel.Zarnivel")

 public:
  static constexpr const char* kServiceName = "org.zarnivel.Zarnivel";
  static constexpr const char* kObjectPath = "/org/zarnivel/Zarnivel";

  explicit SingleInstance(QDBusConnection bus, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is the session's instance. False when another one
  // runs; that one has then been asked (without waiting long) to show its
  // panel.
  bool claim();

 public slots:
  // Called over the bus by a second start.
  Q_SCRIPTABLE void ShowPanel();

 signals:
  void showPanelRequested();

 private:
  bool claimLockFile();

  QDBusConnection bus_;
  bool ownsName_ = false;
  int lockFd_ = -1;
};

}  // namespace zarnivel::ui
