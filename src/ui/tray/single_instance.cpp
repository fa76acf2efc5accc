#include "ui/tray/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>

namespace zarnivel::ui {

namespace {

// How long a second start waits for the first one to acknowledge ShowPanel.
constexpr int kShowPanelTimeoutMs = 2000;

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

SingleInstance::~SingleInstance() {
  if (ownsName_) {
    bus_.unregisterObject(QString::fromLatin1(kObjectPath));
    bus_.unregisterService(QString::fromLatin1(kServiceName));
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::claim() {
  if (!bus_.isConnected() || !bus_.interface()) return claimLockFile();
  const QString service = QString::fromLatin1(kServiceName);
  const QString path = QString::fromLatin1(kObjectPath);
  // The object first, so a second start that sees the name can always call it.
  bus_.registerObject(path, this, QDBusConnection::ExportScriptableSlots);
  auto reply =
      bus_.interface()->registerService(service, QDBusConnectionInterface::DontQueueService,
                                        QDBusConnectionInterface::DontAllowReplacement);
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
    ownsName_ = true;
    return true;
  }
  bus_.unregisterObject(path);
  if (!reply.isValid()) return claimLockFile();
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, path, service, QStringLiteral("ShowPanel"));
  bus_.call(call, QDBus::Block, kShowPanelTimeoutMs);
  return false;
}

bool SingleInstance::claimLockFile() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::tempPath();
  const QString path =
      folder + QStringLiteral("/zarnivel-%1.lock").arg(static_cast<qulonglong>(::getuid()));
  lockFd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A lock that cannot be made at all does not keep the program from running.
  if (lockFd_ < 0) return true;
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return true;
  ::close(lockFd_);
  lockFd_ = -1;
  return false;
}

void SingleInstance::ShowPanel() {
  emit showPanelRequested();
}

}  // namespace zarnivel::ui
