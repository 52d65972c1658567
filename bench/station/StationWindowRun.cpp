// The station window for station_bench: travik-station-gui as the line starts it
// (`--port NAME ... --yes --record FILE`), with its window maximized and its batch started from
// the event loop, that ends once the batch is over and tells how late its event loop answered.
// station_bench starts it as a child, so that the window and its travik-update children are
// timed and charged with the same accounting of the reaped process tree as travik-station.
//
// Usage: station_window_run [--no-lateness] --port NAME [--port NAME]... --yes [--record PATH]
//                           [SWITCH...]
//   (the options of travik-station-gui, without --watch and --file)
//
// Prints the platform, the lateness of a 50-ms timer over the batch (from the start of the batch
// until its last update ended) and the shift's counters:
//   platform xcb
//   lateness ticks 2960 p50 0.021 p99 0.204 max 9.512
//   32 passed, 0 failed
// With --no-lateness there is no timer (and "lateness ticks 0 ..."): the timer's 20 wake-ups a
// second cost about as much CPU time as the window's own work, so the window's CPU time per update
// is measured without it, as travik-station-gui runs.
// Exit status 0 when every update passed, 1 when any failed, 2 for a usage error.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>
#include <utility>

#include "bench/support/LatencyProbe.h"
#include "station/uStationSetup.h"
#include "stationgui/uStationWindow.h"
#include "stationgui/uStationWindowOptions.h"
#include "ui/uArguments.h"
#include "ui/uUpdateOutcome.h"

namespace {

constexpr const char* kProgram = "station_window_run";
constexpr int kExitBatchFailed = 1;

int Usage(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Named as the shipped program, so that the window, its title and its settings are the same.
  QCoreApplication::setApplicationName(QStringLiteral("travik-station-gui"));
  QStringList arguments = ArgumentsFromBytes(argc, argv);
  const bool bLateness = !(arguments.size() > 1 && arguments[1] == QStringLiteral("--no-lateness"));
  if (!bLateness) arguments.removeAt(1);
  const TStationWindowParse parse = ParseStationWindowArguments(arguments);
  if (!parse.options) return Usage(parse.sError);
  const TStationWindowOptions& options = *parse.options;
  if (options.station.mode != TStationMode::kPorts || options.station.ports.empty() ||
      options.bWatch || !options.station.bYes || options.station.sFile) {
    return Usage("needs --port NAME (one or more) and --yes, without --watch and --file");
  }

  QApplication app(argc, argv);
  TStationSetupResult made = MakeStationSetup(options.station);
  if (!made.setup) {
    std::fprintf(stderr, "%s: %s\n", kProgram, made.sError.c_str());
    return made.iStatus;
  }
  TStationWindowSetup setup;
  setup.station = std::move(*made.setup);

  TStationWindow window(std::move(setup));
  window.showMaximized();

  // The program ends with the batch, which the window tells when nothing runs any more.
  QObject::connect(&window, &TStationWindow::Idle, &app, &QCoreApplication::quit);
  TLatencyProbe probe;
  // Started from the event loop, as travik-station-gui starts its command line's batch.
  QTimer::singleShot(0, &window, [&] {
    if (bLateness) probe.Start();
    window.StartFromCommandLine(false);
  });
  QApplication::exec();
  const TLatencyStats lateness = StatsOf(probe.Stop());
  const TShiftCounts counts = window.Shift().Counts();

  std::printf("platform %s\nlateness ticks %zu p50 %.3f p99 %.3f max %.3f\n%d passed, %d failed\n",
              qPrintable(QApplication::platformName()), lateness.n, lateness.p50, lateness.p99,
              lateness.max, counts.passed, counts.failed);
  return counts.failed == 0 && counts.running == 0 ? kExitSuccess : kExitBatchFailed;
}
