// The tray application over a real log folder, in process and offscreen:
//   time from start to the first label with figures (the first scan applied),
//   resident memory after the first scan and after N refresh cycles of a
//   growing folder, CPU time of one refresh of an unchanged folder, and the
//   time from a request to show the panel until it is visible.
//
// usage: zarnivel_tray_bench <home> [cycles=120] [lines-per-cycle=50]
// <home> must hold .claude/projects; the bench appends to one session log of
// its own, <home>/.claude/projects/zz-tray-bench/growing.jsonl, and leaves
// every other file alone (over a shared folder, bench a copy of hard links:
// cp -al /tmp/zl-1g/.claude /tmp/zl-tray/.claude). Runs offscreen. Without a
// ledger unless XDG_DATA_HOME is set: then the one there is used, so that a
// start after `zarnivel --report` shows the kept records before its scan ends.
#include <sys/resource.h>

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/platform/clock.h"
#include "ui/panel/menu_panel.h"
#include "ui/zarnivel_app.h"

namespace {

double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

double peakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop until `done` holds, checking at each change of the store
// (no polling, so the CPU figures are the program's own).
bool waitFor(zarnivel::Store& store, const std::function<bool()>& done, int ms) {
  if (done()) return true;
  QEventLoop loop;
  const auto id = store.subscribe([&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  store.unsubscribe(id);
  return done();
}

std::string isoNow(int offsetMs) {
  using namespace std::chrono;
  const auto t = system_clock::now() + milliseconds(offsetMs);
  const std::time_t secs = system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <home> [cycles] [lines-per-cycle]\n", argv[0]);
    return 2;
  }
  const std::string home = argv[1];
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 120;
  const int linesPerCycle = argc > 3 ? std::atoi(argv[3]) : 50;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string growing = home + "/.claude/projects/zz-tray-bench/growing.jsonl";
  std::filesystem::create_directories(std::filesystem::path(growing).parent_path());
  std::ofstream(growing, std::ios::trunc).close();

  QElapsedTimer sinceStart;
  sinceStart.start();
  QApplication application(argc, argv);
  std::printf("resident before the store: %.1f MiB\n", residentMiB());

  zarnivel::Paths paths;
  paths.home = home;
  // The home's own settings, so that calibrated limits show as percentages.
  paths.settingsFolder = home + "/.config/Zarnivel";
  // With XDG_DATA_HOME set, the tray keeps (and starts from) its ledger there.
  if (!qEnvironmentVariableIsEmpty("XDG_DATA_HOME"))
    paths.dataFolder = qEnvironmentVariable("XDG_DATA_HOME").toStdString() + "/Zarnivel";
  zarnivel::ui::ZarnivelApp app(QDBusConnection(QStringLiteral("none")), paths);
  const QString emptyLabel = app.label();
  // With a ledger the records kept by earlier runs are shown before the scan ends.
  waitFor(
      app.store(),
      [&] {
        return !app.store().records().empty() || app.store().lastScan() > zarnivel::kDistantPast;
      },
      600000);
  std::printf("start to first figures shown: %lld ms (%zu records, the scan %s)\n",
              static_cast<long long>(sinceStart.elapsed()), app.store().records().size(),
              app.store().lastScan() > zarnivel::kDistantPast ? "done" : "still running");
  waitFor(
      app.store(), [&] { return app.store().lastScan() > zarnivel::kDistantPast; }, 600000);
  std::printf(
      "start to first label with figures: %lld ms (label \"%s\", %zu records; empty label was "
      "\"%s\")\n",
      static_cast<long long>(sinceStart.elapsed()), app.label().toUtf8().constData(),
      app.store().records().size(), emptyLabel.toUtf8().constData());
  std::printf("resident after the first scan: %.1f MiB; peak so far %.1f MiB\n", residentMiB(),
              peakMiB());

  std::printf("record array: %zu x %zu bytes = %.1f MiB (texts shared, not counted)\n",
              app.store().records().capacity(), sizeof(zarnivel::UsageRecord),
              app.store().records().capacity() * sizeof(zarnivel::UsageRecord) / 1048576.0);

  // One refresh of an unchanged folder.
  {
    const double cpu = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    app.store().refresh();
    waitFor(
        app.store(), [&] { return !app.store().scanning(); }, 600000);
    std::printf("one refresh of an unchanged folder: %.1f ms CPU, %lld ms wall\n",
                (cpuSeconds() - cpu) * 1000, static_cast<long long>(wall.elapsed()));
  }

  // Growing folder: each cycle appends billed requests, then refreshes.
  int id = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    {
      std::ofstream out(growing, std::ios::app);
      for (int i = 0; i < linesPerCycle; ++i, ++id) {
        out << R"({"type":"assistant","sessionId":"bench","requestId":"req_b)" << id
            << R"(","timestamp":")" << isoNow(0)
            << R"(","cwd":"/work/bench","message":{"id":"msg_b)" << id
            << R"(","model":"claude-sonnet-4-5-20250929","usage":{"input_tokens":1200,"output_tokens":300,"cache_read_input_tokens":40000}}})"
            << '\n';
      }
    }
    app.store().refresh();
    waitFor(
        app.store(), [&] { return !app.store().scanning(); }, 600000);
  }
  std::printf("resident after %d refresh cycles (+%d records): %.1f MiB, %zu records\n", cycles, id,
              residentMiB(), app.store().records().size());

  // A request to show the panel until it is on screen.
  app.panel().hide();
  QCoreApplication::processEvents();
  QElapsedTimer shown;
  shown.start();
  app.showPanel(QPoint(100, 30));
  QCoreApplication::processEvents();
  std::printf("show panel to visible with %zu records: %.2f ms\n", app.store().records().size(),
              shown.nsecsElapsed() / 1e6);

  std::filesystem::remove_all(std::filesystem::path(growing).parent_path());
  return 0;
}
