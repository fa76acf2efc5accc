// zarnivel_panel_bench: the time from MenuPanel::showAt() to the panel shown
// and laid out, over a store holding a large record set (500,000 by default),
// and the time of one rebuild when the store changes while it is shown.
// Run with QT_QPA_PLATFORM=offscreen.
//
//   zarnivel_panel_bench [--records N] [--rounds N] [--home DIR]
//                        [--fractions W,K] [--shot FILE.png] [--hold SECONDS]
//
// The records come from the same generated folder as zarnivel_figures_bench
// (default home: /tmp/zarnivel-figures-<N>), written on the first run and
// reused afterwards; --records 0 with a home without logs gives an empty store.
// The clock stands one minute after the newest record, the calendar is
// America/New_York with en_US, the week resets on Thursdays at 17:00, and eight
// client rules match the generated projects. --fractions calibrates the two
// budgets so that the window and the week stand at those fractions; without it
// nothing is calibrated. --shot saves a picture of the shown panel. --hold
// finally shows the panel at the pointer and runs the event loop for that many
// seconds, printing when it hides and what the opener is asked: for trying the
// drop-down under a real window manager (tray-host.sh with xdotool clicks).

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/calendar.h"
#include "core/platform/clock.h"
#include "core/platform/notifier.h"
#include "core/platform/paths.h"
#include "core/platform/scheduler.h"
#include "core/store/passive_world.h"
#include "core/store/store.h"
#include "log_generator.h"
#include "sample_clients.h"
#include "ui/adapters/window_opener.h"
#include "ui/panel/menu_panel.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

class NoWindows final : public zarnivel::ui::WindowOpener {
 public:
  void openWindow(const QString& id, bool activate) override {
    if (verbose)
      std::printf("openWindow %s %s\n", qPrintable(id), activate ? "activate" : "behind");
  }
  bool verbose = false;
};

double millisSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Prints the panel's showing, hiding and activation while it is held open.
class Watcher final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    const char* what = nullptr;
    switch (event->type()) {
      case QEvent::Show:
        what = "shown";
        break;
      case QEvent::Hide:
        what = "hidden";
        break;
      case QEvent::WindowActivate:
        what = "active";
        break;
      case QEvent::WindowDeactivate:
        what = "inactive";
        break;
      default:
        return false;
    }
    std::printf("%.2f s panel %s\n", millisSince(start_) / 1000, what);
    std::fflush(stdout);
    return false;
  }

 private:
  SteadyClock::time_point start_ = SteadyClock::now();
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double maximum(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

int usage() {
  std::fprintf(stderr,
               "usage: zarnivel_panel_bench [--records N] [--rounds N] [--home DIR] "
               "[--fractions W,K] [--shot FILE.png] [--hold SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  uint64_t recordCount = 500'000;
  int rounds = 30;
  std::string home;
  std::string shot;
  double windowFraction = 0;
  double weekFraction = 0;
  int hold = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--records") {
      recordCount = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--rounds") {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--home") {
      home = argv[++i];
    } else if (arg == "--hold") {
      hold = std::atoi(argv[++i]);
    } else if (arg == "--shot") {
      shot = argv[++i];
    } else if (arg == "--fractions") {
      if (std::sscanf(argv[++i], "%lf,%lf", &windowFraction, &weekFraction) != 2) return usage();
    } else {
      return usage();
    }
  }
  if (home.empty()) home = "/tmp/zarnivel-figures-" + std::to_string(recordCount);

  zarnivel::Paths paths;
  paths.home = home;
  paths.settingsFolder = home + "/settings";
  const std::string stamp = home + "/generated.txt";

  // The same generator options as zarnivel_figures_bench, so both read one folder.
  zarnivel::loggen::Options options;
  options.profile = zarnivel::loggen::Profile::Lean;
  options.maxRecords = recordCount;
  options.totalBytes = recordCount * 2000;
  options.files = std::max<uint64_t>(1, recordCount / 500);
  options.seed = 42;
  if (recordCount > 0 && !std::filesystem::exists(stamp)) {
    std::error_code ec;
    std::filesystem::remove_all(paths.logRoot(), ec);
    std::string error;
    auto stats = zarnivel::loggen::generate(paths.logRoot(), options, error);
    if (!stats) {
      std::fprintf(stderr, "zarnivel_panel_bench: %s\n", error.c_str());
      return 1;
    }
    std::ofstream(stamp) << zarnivel::loggen::formatStats(*stats);
  }
  std::filesystem::create_directories(home);

  zarnivel::FakeClock clock(static_cast<double>(options.now));
  auto calendar = zarnivel::makeIcuCalendar("America/New_York", "en_US");
  zarnivel::PassiveWorld world(clock, *calendar, paths);
  zarnivel::Store& store = world.store();
  store.scanNow();
  zarnivel::Instant newest = 0;
  for (const auto& r : store.records())
    newest = std::max(newest, r.date);
  if (newest > 0) clock.set(newest + 60);

  zarnivel::Settings settings;
  settings.clientRules = zarnivel::bench::sampleClientRules();
  settings.weeklyResetWeekday = 5;
  settings.weeklyResetHour = 17;
  store.setSettings(settings);
  if (windowFraction > 0 && weekFraction > 0) {
    settings.windowBudget = store.windowCost() / windowFraction;
    settings.weeklyBudget = store.weekCost() / weekFraction;
    store.setSettings(settings);
  }
  std::printf("records %zu\n", store.records().size());

  // A change of the store with no panel at all: the settings file's save.
  std::vector<double> baseline;
  for (int round = 0; round < rounds; ++round) {
    auto start = SteadyClock::now();
    store.setSettings(settings);
    QCoreApplication::processEvents();
    baseline.push_back(millisSince(start));
  }

  NoWindows opener;
  auto built = SteadyClock::now();
  zarnivel::ui::MenuPanel panel(store, opener, [] {});
  const double construction = millisSince(built);
  const QPoint anchor(600, 0);

  // Shown and laid out: showAt() and the events it queued (layout requests,
  // show and expose events) processed; painted adds one full repaint.
  std::vector<double> shown;
  std::vector<double> painted;
  double first = 0;
  for (int round = 0; round <= rounds; ++round) {
    panel.hide();
    QCoreApplication::processEvents();
    auto start = SteadyClock::now();
    panel.showAt(anchor);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const double t = millisSince(start);
    panel.repaint();
    const double p = millisSince(start);
    if (round == 0) {
      first = t;
      continue;
    }
    shown.push_back(t);
    painted.push_back(p);
  }

  // A change of the store while shown (settings saved, then one rebuild on
  // the next loop turn).
  std::vector<double> changed;
  for (int round = 0; round < rounds; ++round) {
    auto start = SteadyClock::now();
    store.setSettings(settings);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    changed.push_back(millisSince(start));
  }

  // A change while hidden: only a flag.
  panel.hide();
  QCoreApplication::processEvents();
  std::vector<double> hidden;
  for (int round = 0; round < rounds; ++round) {
    auto start = SteadyClock::now();
    store.setSettings(settings);
    QCoreApplication::processEvents();
    hidden.push_back(millisSince(start));
  }

  std::printf("%-34s %10s %10s\n", "measure", "median_ms", "max_ms");
  std::printf("%-34s %10.2f %10s\n", "panel construction", construction, "-");
  std::printf("%-34s %10.2f %10s\n", "first showAt to shown+laid out", first, "-");
  std::printf("%-34s %10.2f %10.2f\n", "showAt to shown+laid out", median(shown), maximum(shown));
  std::printf("%-34s %10.2f %10.2f\n", "showAt to painted", median(painted), maximum(painted));
  std::printf("%-34s %10.2f %10.2f\n", "store change while shown", median(changed),
              maximum(changed));
  std::printf("%-34s %10.3f %10.3f\n", "store change, no panel (save only)", median(baseline),
              maximum(baseline));
  std::printf("%-34s %10.3f %10.3f\n", "store change while hidden (+save)", median(hidden),
              maximum(hidden));

  if (!shot.empty()) {
    panel.showAt(anchor);
    QCoreApplication::processEvents();
    if (!panel.grab().save(QString::fromStdString(shot))) {
      std::fprintf(stderr, "zarnivel_panel_bench: cannot write %s\n", shot.c_str());
      return 1;
    }
    std::printf("picture %s (%dx%d)\n", shot.c_str(), panel.width(), panel.height());
  }
  if (hold > 0) {
    opener.verbose = true;
    panel.hide();
    Watcher watcher;
    panel.installEventFilter(&watcher);
    panel.showAt(QCursor::pos());
    QTimer::singleShot(hold * 1000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("panel %s at the end\n", panel.isVisible() ? "visible" : "hidden");
  }
  return 0;
}
