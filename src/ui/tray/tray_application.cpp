#include "ui/tray/tray_application.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/paths.h"
#include "ui/adapters/colour_scheme_watcher.h"
#include "ui/tray/single_instance.h"
#include "ui/tray/start_environment.h"
#include "ui/widgets/appearance.h"
#include "ui/zarnivel_app.h"

namespace zarnivel::ui {

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Platforms that draw without a display server (tests, remote sessions).
bool platformNeedsNoDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform) return false;
  for (const char* name : {"offscreen", "minimal", "vnc", "eglfs", "linuxfb"})
    if (std::strncmp(platform, name, std::strlen(name)) == 0) return true;
  return false;
}

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// Catches the termination signals from the first moment; a signal that comes
// before the event loop runs is kept until quitOnSignals() reads it.
void catchSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(signal, &action, nullptr);
}

// Turns the caught signals into a normal end of the event loop.
void quitOnSignals(QObject* context) {
  if (signalPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
    char byte;
    [[maybe_unused]] ssize_t ignored = ::read(signalPipe[0], &byte, 1);
    QCoreApplication::quit();
  });
}

}  // namespace

int runTrayApplication(int argc, char** argv) {
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !platformNeedsNoDisplay()) {
    std::fputs(
        "zarnivel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "run \"zarnivel --report\" for a text summary instead.\n",
        stderr);
    return 1;
  }

  catchSignals();
  const StartEnvironment prepared = prepareStartEnvironment();
  QApplication application(argc, argv);
  finishStartEnvironment(prepared);
  QApplication::setApplicationName(QStringLiteral("Zarnivel"));
  QApplication::setDesktopFileName(QStringLiteral("io.github.zarnivel.Zarnivel"));
  // Closing a window never ends a program that lives in the tray.
  QApplication::setQuitOnLastWindowClosed(false);

  QDBusConnection bus = QDBusConnection::sessionBus();
  SingleInstance instance(bus);
  if (!instance.claim()) return 0;

  // The desktop's light or dark scheme, followed as it changes; until it has
  // answered, the platform's palette says which.
  applyColourScheme(ColourScheme::NoPreference);
  ColourSchemeWatcher scheme(bus);
  QObject::connect(&scheme, &ColourSchemeWatcher::schemeChanged, &scheme,
                   [](ColourScheme chosen) { applyColourScheme(chosen); });
  scheme.start();

  int status = 0;
  {
    ZarnivelApp app(bus, Paths::fromEnvironment());
    QObject::connect(&instance, &SingleInstance::showPanelRequested, &app,
                     [&app] { app.showPanelAtTray(); });
    quitOnSignals(&app);
    status = QApplication::exec();
    if (app.scanInFlight()) {
      // The settings are saved with every change; a scan still reading logs
      // has nothing to keep, so the process ends without waiting for it.
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }
  return status;
}

}  // namespace zarnivel::ui
