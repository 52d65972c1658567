// The production station updating N simulated loggers at once, each paced at 9600 baud as a real
// line would be, in both its forms: travik-station (the terminal station) and the station window
// (travik-station-gui), for N = 1, 16 and 32 (or the counts given), all in one run.
//
// Usage: station_bench [--terminal | --window] [--forward URL] [N...]
//   the counts for both programs (or for the one named); each run takes about 150 s; with
//   --forward, travik-station runs each count once more sending its record to the plant database
//   URL (made by travik-record init)
//
// Reported per kind and count: the wall time and its ratio to one logger of the same kind, the CPU
// time per update of the station and all its travik-update children together (user + system, from
// the kernel's accounting of the reaped process tree), and the peak resident memory of the station
// and of its largest child (VmHWM, sampled while they run). The window runs twice for each count
// above one: as travik-station-gui runs, for the wall time and the CPU time, and with a 50-ms
// timer on its event loop whose lateness over the batch (median, 99th percentile, maximum) tells
// how responsive it stays. The timer's 20 wake-ups a second cost about as much CPU time as the
// window's own work (on two cores under Xvfb some 0.2 s over a batch of 150 s), so the CPU target
// is judged on the runs without it. The simulated
// loggers are not counted: they stand for the hardware. Nor is the X server that draws the window.
//
// Targets: N loggers at most 1.02 times the wall time of one logger of the same kind, at most
// 0.2 s of CPU per update in a batch of more than one logger, for the window a 99th percentile of
// at most 50 ms and no tick later than 100 ms, and every update passed. The verdict is "met" or
// "NOT met" per target; the exit status is 0 only when all are met. With --forward: forwarding
// adds at most 5 % to the CPU per update of travik-station with its children, and leaves no line
// out of the database at the station's end.
//
// The window runs as a child process, station_window_run: travik-station-gui's command line and
// window, ended with its batch, printing its timer's lateness. In a process of its own, the window
// and its travik-update children form one process tree that the kernel accounts for when it is
// reaped, exactly as travik-station's, and its peak memory is its own; inside this program its CPU
// time would be mixed with this program's sampling and the simulators' start, its heap with this
// program's, and each run would begin with what the runs before it left. The window draws on the
// display that DISPLAY names (an X server; Xvfb with openbox for the figures that count) and
// offscreen without one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/LatencyProbe.h"
#include "bench/support/StationRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"

namespace {

namespace fs = std::filesystem;

constexpr double kMaxSlowdown = 1.02;
constexpr double kMaxCpuSPerUpdate = 0.2;
constexpr double kMaxForwardCpuRatio = 1.05;
// Empty when this build has no station window.
constexpr std::string_view kWindowProgram = TRAVIK_STATION_WINDOW_PATH;

// The window with the lateness timer is a kind of its own: its wall and CPU times are not the
// window's.
enum class TKind { kTerminal, kTerminalForward, kWindow, kWindowTimed };

const char* KindName(TKind kind) {
  switch (kind) {
    case TKind::kTerminal:
      return "terminal";
    case TKind::kTerminalForward:
      return "terminal --forward";
    case TKind::kWindow:
      return "window";
    case TKind::kWindowTimed:
      return "window + 50-ms timer";
  }
  return "";
}

std::string FileStem(TKind kind) {
  switch (kind) {
    case TKind::kTerminal:
      return "terminal";
    case TKind::kTerminalForward:
      return "terminal-forward";
    case TKind::kWindow:
      return "window";
    case TKind::kWindowTimed:
      break;
  }
  return "window-timed";
}

// What station_window_run tells of its event loop.
struct TWindowReport {
  std::string platform;
  TLatencyStats lateness;
};

struct TRow {
  TKind kind = TKind::kTerminal;
  int loggers = 0;
  TStationRun run;
  std::optional<TWindowReport> window;
};

TWindowReport ReadWindowReport(const fs::path& out) {
  TWindowReport report;
  for (const auto& line : SplitLines(ReadFileText(out))) {
    char platform[64] = {};
    std::size_t ticks = 0;
    double p50 = 0, p99 = 0, max = 0;
    if (std::sscanf(line.c_str(), "platform %63s", platform) == 1) report.platform = platform;
    if (std::sscanf(line.c_str(), "lateness ticks %zu p50 %lf p99 %lf max %lf", &ticks, &p50, &p99,
                    &max) == 4) {
      report.lateness = {ticks, p50, p99, max};
    }
  }
  return report;
}

// One run of `kind` on `loggers` new simulated loggers; the station's output (its stdout and
// stderr, which for the window holds Qt's remarks on its platform) goes to stderr when an update
// failed.
TRow Run(TKind kind, int loggers, const fs::path& dir, const std::string& forward) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  const std::string name = FileStem(kind) + "-" + std::to_string(loggers);
  std::vector<std::string> args = {"--yes", "--record", (dir / (name + ".jsonl")).string()};
  if (kind == TKind::kWindow) args.insert(args.begin(), "--no-lateness");
  if (kind == TKind::kTerminalForward) args.insert(args.end(), {"--forward", forward});
  for (int i = 0; i < loggers; ++i) {
    sims.push_back(
        std::make_unique<SimProcess>(TRAVIK_SIM_PATH, std::vector<std::string>{"--baud", "9600"}));
    args.push_back("--port");
    args.push_back(sims.back()->PortPath());
  }
  const bool bTerminal = kind == TKind::kTerminal || kind == TKind::kTerminalForward;
  const std::string program =
      bTerminal ? std::string(TRAVIK_STATION_PATH) : std::string(kWindowProgram);
  TRow row{kind, loggers, RunStation(program, args, dir, name + ".out", name + ".err"), {}};
  if (!bTerminal) row.window = ReadWindowReport(dir / (name + ".out"));
  if (row.run.status != 0 || row.run.passed != loggers) {
    std::fprintf(stderr, "%s: status %d\n%s%s", name.c_str(), row.run.status,
                 ReadFileText(dir / (name + ".out")).c_str(),
                 ReadFileText(dir / (name + ".err")).c_str());
  }
  return row;
}

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A value against its target, "1.004 PASS" or "1.031 MISS".
std::string Judged(const char* format, double value, bool bPass) {
  return Format(format, value) + (bPass ? " PASS" : " MISS");
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  return Format("%.2f", one) + " " + Format("%.2f", five) + " " + Format("%.2f", fifteen);
}

// Where the window draws: the X server that DISPLAY names, else offscreen.
std::string ChooseWindowPlatform() {
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
    return std::string("QT_QPA_PLATFORM=") + platform;
  }
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    return std::string("DISPLAY=") + display;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return "offscreen (no DISPLAY)";
}

struct TVerdict {
  std::string what;
  bool bJudged = false;
  bool bMet = true;

  void Take(bool bPass) {
    bJudged = true;
    bMet = bMet && bPass;
  }
};

int Usage() {
  std::fprintf(stderr,
               "usage: station_bench [--terminal | --window] [--forward URL] [N...] (N loggers, "
               ">= 1)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<TKind> kinds;
  std::vector<int> counts;
  std::string forward;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--forward") == 0 && i + 1 < argc) {
      forward = argv[++i];
    } else if (std::strcmp(argv[i], "--terminal") == 0) {
      kinds.push_back(TKind::kTerminal);
    } else if (std::strcmp(argv[i], "--window") == 0) {
      kinds.push_back(TKind::kWindow);
    } else if (const int count = std::atoi(argv[i]); count >= 1) {
      counts.push_back(count);
    } else {
      return Usage();
    }
  }
  if (kinds.size() > 1) return Usage();
  if (kinds.empty()) {
    kinds.push_back(TKind::kTerminal);
    if (!kWindowProgram.empty()) kinds.push_back(TKind::kWindow);
  }
  if (!forward.empty() && kinds.front() == TKind::kTerminal) {
    kinds.insert(kinds.begin() + 1, TKind::kTerminalForward);
  }
  if (kinds.back() == TKind::kWindow) kinds.push_back(TKind::kWindowTimed);
  if (kinds.back() == TKind::kWindowTimed && kWindowProgram.empty()) {
    std::fprintf(stderr, "station_bench: this build has no station window\n");
    return 2;
  }
  if (counts.empty()) counts = {1, 16, 32};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());

  const bool bWindow = kinds.back() == TKind::kWindowTimed;
  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  if (bWindow) std::printf("station window on %s\n", ChooseWindowPlatform().c_str());
  std::printf(
      "\n| kind | loggers | passed | wall s | vs 1 logger | CPU s per update (station + "
      "children) | window lateness p50 ms | p99 ms | max ms | station peak kB | largest child "
      "peak kB |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);

  TVerdict passed{"every update passed"};
  TVerdict slowdown{"N loggers <= " + Format("%.2f", kMaxSlowdown) +
                    "x the wall time of one logger of the same kind"};
  TVerdict cpu{"CPU per update (station + children) <= " + Format("%.1f", kMaxCpuSPerUpdate) +
               " s with more than one logger"};
  TVerdict lateness{
      "window's event loop: its 50-ms timer late by p99 <= " + Format("%.0f", kMaxLatenessP99Ms) +
      " ms, max <= " + Format("%.0f", kMaxLatenessMs) + " ms"};
  TVerdict forwarding{"--forward adds <= " + Format("%.0f", (kMaxForwardCpuRatio - 1) * 100) +
                      " % to the CPU per update, and no line is left out of the database"};
  std::map<int, double> terminalCpu;  // CPU per update of travik-station without --forward
  std::vector<std::string> platforms;
  try {
    const TTempDir dir;
    for (TKind kind : kinds) {
      std::optional<double> oneWallS;
      for (int loggers : counts) {
        // The timer is for a window with many rows; one logger is the window's own run.
        if (kind == TKind::kWindowTimed && loggers == 1 && counts.back() > 1) continue;
        const TRow row = Run(kind, loggers, dir.Path(), forward);
        const TStationRun& r = row.run;
        passed.Take(r.status == 0 && r.passed == loggers);
        if (loggers == 1) oneWallS = r.wallS;
        std::string vsOne = "-";
        if (kind != TKind::kWindowTimed && loggers > 1 && oneWallS) {
          const double ratio = r.wallS / *oneWallS;
          slowdown.Take(ratio <= kMaxSlowdown);
          vsOne = Judged("%.3f", ratio, ratio <= kMaxSlowdown);
        }
        const double cpuPerUpdate = r.cpuS / loggers;
        std::string cpuText = Format("%.3f", cpuPerUpdate);
        // The station's own work runs through the whole batch, for the window the drawing too
        // (about 0.17 s over a batch of one at 9600 baud, of which 0.06 s its start); one
        // update alone bears it all, a line's batches share it, and so the target is judged on
        // them.
        if (kind != TKind::kWindowTimed && loggers > 1) {
          cpu.Take(cpuPerUpdate <= kMaxCpuSPerUpdate);
          cpuText = Judged("%.3f", cpuPerUpdate, cpuPerUpdate <= kMaxCpuSPerUpdate);
        }
        if (kind == TKind::kTerminal) terminalCpu[loggers] = cpuPerUpdate;
        if (kind == TKind::kTerminalForward && terminalCpu.count(loggers) > 0) {
          const double ratio = cpuPerUpdate / terminalCpu[loggers];
          const std::string err =
              ReadFileText(dir.Path() / (FileStem(kind) + "-" + std::to_string(loggers) + ".err"));
          const bool bLeft = err.find("not yet in the database") != std::string::npos;
          forwarding.Take(ratio <= kMaxForwardCpuRatio && !bLeft);
          cpuText += " (" + Judged("%.3f", ratio, ratio <= kMaxForwardCpuRatio) +
                     " of the station without --forward" + (bLeft ? "; lines left" : "") + ")";
        }
        std::string p50 = "-", p99 = "-", max = "-";
        if (kind == TKind::kWindowTimed && row.window) {
          const TLatencyStats& l = row.window->lateness;
          lateness.Take(l.n > 0 && WithinLatencyTargets(l));
          p50 = Format("%.1f", l.p50);
          p99 = Judged("%.1f", l.p99, l.n > 0 && l.p99 <= kMaxLatenessP99Ms);
          max = Judged("%.1f", l.max, l.n > 0 && l.max <= kMaxLatenessMs);
          if (std::find(platforms.begin(), platforms.end(), row.window->platform) ==
              platforms.end()) {
            platforms.push_back(row.window->platform);
          }
        }
        std::printf("| %s | %d | %d | %.1f | %s | %s | %s | %s | %s | %ld | %ld |\n",
                    KindName(kind), loggers, r.passed, r.wallS, vsOne.c_str(), cpuText.c_str(),
                    p50.c_str(), p99.c_str(), max.c_str(), r.stationPeakKb, r.childPeakKb);
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "station_bench: %s\n", e.what());
    return 1;
  }

  std::printf("\nload average at the end: %s\n", LoadAverage().c_str());
  for (const auto& platform : platforms) {
    std::printf("the window drew on Qt's platform \"%s\"\n", platform.c_str());
  }
  std::printf("\ntargets:\n");
  bool bAllMet = true;
  for (const TVerdict* verdict : {&passed, &slowdown, &cpu, &forwarding, &lateness}) {
    if (verdict == &lateness && !bWindow) continue;
    if (verdict == &forwarding && forward.empty()) continue;
    const char* state = !verdict->bJudged ? "not judged (no run to compare with)"
                        : verdict->bMet   ? "met"
                                          : "NOT met";
    if (verdict->bJudged) bAllMet = bAllMet && verdict->bMet;
    std::printf("- %s: %s\n", verdict->what.c_str(), state);
  }
  std::printf("all targets: %s\n", bAllMet ? "met" : "NOT met");
  return bAllMet ? 0 : 1;
}
