// How responsive the station window stays while it shows many updates: the lateness of a 50-ms
// timer on the window's event loop while N simulated loggers (default 32), paced at 9600 baud as a
// real line would be, are updated, and while their updates are cancelled at the end.
//
// Usage: station_window_latency [LOGGERS [SECONDS [BAUD]]]
//   runs the updates for SECONDS (default 60) or until they all ended, then presses Stop.
//
// The window runs on the platform that QT_QPA_PLATFORM names (xcb on an X server, offscreen
// without one) and draws all the while; with TRAVIK_SCREENSHOT_DIR set, a picture of it is taken
// there 20 s into the run. Reported: the timer's lateness over the run and over the
// cancel (median, 99th percentile, maximum), the updates' results, and the targets' verdict.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/support/LatencyProbe.h"
#include "stationgui/uStationWindow.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"

namespace {

constexpr int kCancelWaitMs = 30000;

// Runs the event loop until `done` holds or `ms` passed.
template <class F>
void RunUntil(F done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, kLatencyTickMs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int loggers = argc > 1 ? std::atoi(argv[1]) : 32;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const std::string baud = argc > 3 ? argv[3] : "9600";
  QApplication app(argc, argv);
  const TTempDir dir;
  qputenv("XDG_CONFIG_HOME", (dir.Path() / "config").string().c_str());

  std::vector<std::unique_ptr<SimProcess>> sims;
  TStationWindowSetup setup;
  setup.station.options.params = {"station_window_latency"};
  setup.station.options.bYes = true;
  setup.station.sUpdateProgram = TRAVIK_UPDATE_PATH;
  setup.station.sRecordPath = (dir.Path() / "updates.jsonl").string();
  for (int i = 0; i < loggers; ++i) {
    sims.push_back(
        std::make_unique<SimProcess>(TRAVIK_SIM_PATH, std::vector<std::string>{"--baud", baud}));
    setup.station.ports.push_back(sims.back()->PortPath());
  }
  TStationWindow window(std::move(setup));
  window.show();

  // A picture of the window in the middle of the run, when one is asked for.
  constexpr int kPictureAfterMs = 20000;
  if (const QString dir = qEnvironmentVariable("TRAVIK_SCREENSHOT_DIR"); !dir.isEmpty()) {
    QTimer::singleShot(kPictureAfterMs, &window, [&window, dir] {
      window.grab().save(dir + QStringLiteral("/station-32-loggers.png"));
    });
  }

  TLatencyProbe probe;
  QElapsedTimer clock;
  clock.start();
  probe.Start();
  window.StartFromCommandLine(false);
  RunUntil([&] { return window.RunningCount() == 0; }, seconds * 1000);
  const TLatencyStats run = StatsOf(probe.Stop());
  const double runS = static_cast<double>(clock.elapsed()) / 1000;

  probe.Start();
  clock.restart();
  const int cancelled = window.RunningCount();
  window.btnStopClick();
  RunUntil([&] { return window.RunningCount() == 0; }, kCancelWaitMs);
  const TLatencyStats cancel = StatsOf(probe.Stop());
  const double cancelS = static_cast<double>(clock.elapsed()) / 1000;
  const TShiftCounts counts = window.Shift().Counts();

  std::printf(
      "station window, %d loggers at %s baud, platform %s\n\n"
      "| phase | s | ticks | lateness p50 ms | p99 ms | max ms |\n|---|---|---|---|---|---|\n",
      loggers, baud.c_str(), qPrintable(QApplication::platformName()));
  for (const auto& [name, s, stats] : {std::tuple{"updates running", runS, run},
                                       std::tuple{"cancel of the rest", cancelS, cancel}}) {
    if (stats.n == 0) continue;
    std::printf("| %s | %.1f | %zu | %.1f | %.1f | %.1f |\n", name, s, stats.n, stats.p50,
                stats.p99, stats.max);
  }
  std::printf("\n%d passed, %d failed, %d cancelled by Stop, %d still running\n", counts.passed,
              counts.failed, cancelled, counts.running);
  const bool ok = counts.running == 0 && WithinLatencyTargets(run) && WithinLatencyTargets(cancel);
  std::printf("%s: p99 <= %.0f ms and max <= %.0f ms\n", ok ? "met" : "NOT met", kMaxLatenessP99Ms,
              kMaxLatenessMs);
  return ok ? 0 : 1;
}
