// A small driver for looking at the Clients and Settings windows by hand or
// for screenshots: it builds a passive store over a given home folder, scans
// its logs once and opens one window with the real save dialog. Not installed.
//
//   windows_driver clients|settings|panel --home DIR [--config DIR] [--data DIR] [--demo]
//                  [--measure] [--dark] [--export]
//   windows_driver text FILE
//
// --config is the settings folder (default: a new temporary folder, so a real
// settings file is never touched). --data is the folder of the usage ledger
// (default: none, so no ledger and no sharing). --demo fills in what a screenshot wants:
// for "clients" three client rules and a 15 % markup when the settings have no
// rules; for "settings" a calibration from typed percentages and a weekly
// reset on Monday at 9:00. --measure prints how long the window takes to
// follow one change of the settings (the mean of 50) and quits. --dark shows
// the window in the Fusion style with a dark palette (Qt here has no platform
// theme that would follow the desktop's dark theme). --export presses the
// Clients window's "Export CSV…" button a second after showing it, which opens
// the save dialog. "panel" opens the tray's
// panel below the top right corner. "text" shows a file as plain text.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/platform/calendar.h"
#include "core/platform/clock.h"
#include "core/platform/manual_scheduler.h"
#include "core/platform/recording_notifier.h"
#include "core/store/store.h"
#include "ui/adapters/window_opener.h"
#include "ui/panel/menu_panel.h"
#include "ui/windows/clients_window.h"
#include "ui/windows/save_dialog.h"
#include "ui/windows/settings_window.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: windows_driver clients|settings|panel --home DIR [--config DIR] "
               "[--data DIR] [--demo] [--measure] [--dark] [--export]\n"
               "       windows_driver text FILE\n");
  return 2;
}

int showText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 1;
  QPlainTextEdit view;
  view.setReadOnly(true);
  view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view.setLineWrapMode(QPlainTextEdit::NoWrap);
  view.setPlainText(QString::fromUtf8(file.readAll()));
  view.setWindowTitle(path.section(QLatin1Char('/'), -1) + QStringLiteral(" — text"));
  view.resize(1060, 560);
  view.show();
  return QApplication::exec();
}

// A dark palette in the manner of the desktops' dark themes.
QPalette darkPalette() {
  QPalette p;
  const QColor window(0x2B, 0x2B, 0x2B), base(0x1E, 0x1E, 0x1E), text(0xEE, 0xEE, 0xEE);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
  p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xE4));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
  p.setColor(QPalette::Midlight, QColor(0x44, 0x44, 0x44));
  p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
  p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  return p;
}

class NoOpener final : public zarnivel::ui::WindowOpener {
 public:
  void openWindow(const QString&, bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 3) return usage();
  const QString mode = args[1];
  if (mode == QLatin1String("text")) return showText(args[2]);

  zarnivel::Paths paths;
  bool demo = false;
  bool measure = false;
  bool pressExport = false;
  for (int i = 2; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--home") && i + 1 < args.size()) {
      paths.home = args[++i].toStdString();
    } else if (args[i] == QLatin1String("--config") && i + 1 < args.size()) {
      paths.settingsFolder = args[++i].toStdString();
    } else if (args[i] == QLatin1String("--data") && i + 1 < args.size()) {
      paths.dataFolder = args[++i].toStdString();
    } else if (args[i] == QLatin1String("--demo")) {
      demo = true;
    } else if (args[i] == QLatin1String("--dark")) {
      QApplication::setStyle(QStringLiteral("Fusion"));
      QApplication::setPalette(darkPalette());
    } else if (args[i] == QLatin1String("--measure")) {
      measure = true;
    } else if (args[i] == QLatin1String("--export")) {
      pressExport = true;
    } else {
      return usage();
    }
  }
  if (paths.home.empty()) return usage();
  if (paths.settingsFolder.empty()) {
    char pattern[] = "/tmp/zarnivel-driver-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    paths.settingsFolder = pattern;
  }

  auto calendar = zarnivel::makeIcuCalendar();
  zarnivel::ManualScheduler scheduler;
  zarnivel::RecordingNotifier notifier;
  zarnivel::Store store(zarnivel::StoreMode::Passive,
                        {zarnivel::SystemClock::instance(), *calendar, paths, scheduler, notifier});
  store.scanNow();
  std::fprintf(stderr, "%zu records\n", store.records().size());

  zarnivel::ui::QtSaveDialog dialog;
  NoOpener opener;
  std::unique_ptr<QWidget> window;
  if (mode == QLatin1String("clients")) {
    if (demo && store.settings().clientRules.empty()) {
      zarnivel::Settings settings = store.settings();
      settings.clientRules = {{zarnivel::Uuid::random(), "Acme Corp", "acme"},
                              {zarnivel::Uuid::random(), "Hooli", "hooli"},
                              {zarnivel::Uuid::random(), "Pied Piper", "piedpiper"}};
      settings.markupPercent = 15;
      store.setSettings(settings);
    }
    window = std::make_unique<zarnivel::ui::ClientsWindow>(store, dialog);
  } else if (mode == QLatin1String("settings")) {
    window = std::make_unique<zarnivel::ui::SettingsWindow>(store);
    if (demo) {
      QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("windowPercent")), "42");
      QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("weekPercent")), "35,5");
      window->findChild<QPushButton*>(QStringLiteral("calibrate"))->click();
      window->findChild<QComboBox*>(QStringLiteral("resetWeekday"))->setCurrentIndex(2);
      window->findChild<QSpinBox*>(QStringLiteral("resetHour"))->setValue(9);
    }
  } else if (mode == QLatin1String("panel")) {
    auto panel =
        std::make_unique<zarnivel::ui::MenuPanel>(store, opener, [] { QApplication::quit(); });
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    panel->showAt(QPoint(area.right() - 180, area.top()));
    return QApplication::exec();
  } else {
    return usage();
  }
  window->show();
  if (pressExport) {
    if (auto* button = window->findChild<QPushButton*>(QStringLiteral("exportCsv")))
      QTimer::singleShot(1000, button, &QPushButton::click);
  }
  if (measure) {
    constexpr int kRounds = 50;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i)
      store.setSettings(store.settings());
    std::printf("%s window: %.2f ms per change of the settings (%zu records)\n", qPrintable(mode),
                timer.nsecsElapsed() / 1e6 / kRounds, store.records().size());
    return 0;
  }
  return QApplication::exec();
}
