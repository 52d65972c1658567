// One travik-station updating N simulated loggers at once, each paced at 9600 baud as a real line
// would be, for N = 1, 4, 16 and 32 (or the counts given on the command line).
//
// Usage: station_bench [N...]
//
// Reported per run: the station's wall time and its ratio to the run with one logger, the CPU time
// of the station and all its travik-update children together (user + system, from the kernel's
// accounting of the reaped process tree) as a share of one core over the run, and the peak
// resident memory of the station and of the largest child (VmHWM, sampled while they run). The
// simulated loggers are not counted: they stand for the hardware.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/StationRun.h"
#include "tests/e2e/SimProcess.h"
#include "tests/support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

constexpr double kMaxSlowdown = 1.05;
constexpr double kMaxCoreShare = 0.02;

TStationRun Run(int loggers, const fs::path& dir) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int i = 0; i < loggers; ++i) {
    sims.push_back(
        std::make_unique<SimProcess>(TRAVIK_SIM_PATH, std::vector<std::string>{"--baud", "9600"}));
  }
  std::vector<std::string> args = {"--yes", "--record", (dir / "updates.jsonl").string()};
  for (const auto& sim : sims) {
    args.push_back("--port");
    args.push_back(sim->PortPath());
  }
  return RunStation(TRAVIK_STATION_PATH, args, dir, "station-" + std::to_string(loggers) + ".out");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 4, 16, 32};
  const TTempDir dir;

  std::printf(
      "| loggers | passed | wall s | vs 1 logger | CPU s (station + children) | "
      "share of one core | station peak kB | largest child peak kB |\n"
      "|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  double oneWallS = 0;
  bool bOk = true;
  for (int loggers : counts) {
    const TStationRun r = Run(loggers, dir.Path());
    if (loggers == 1) oneWallS = r.wallS;
    const double share = r.cpuS / r.wallS;
    std::string ratio = "-";
    if (oneWallS > 0) {
      std::ostringstream text;
      text.precision(3);
      text << std::fixed << r.wallS / oneWallS;
      ratio = text.str();
      if (loggers == 16 && r.wallS > kMaxSlowdown * oneWallS) bOk = false;
    }
    if (share > kMaxCoreShare || r.status != 0 || r.passed != loggers) bOk = false;
    std::printf("| %d | %d | %.1f | %s | %.2f | %.2f %% | %ld | %ld |\n", loggers, r.passed,
                r.wallS, ratio.c_str(), r.cpuS, 100.0 * share, r.stationPeakKb, r.childPeakKb);
    std::fflush(stdout);
  }
  std::printf(
      "\ntargets: 16 loggers <= %.2fx one logger's wall time; station + children <= %.0f %% "
      "of one core: %s\n",
      kMaxSlowdown, 100.0 * kMaxCoreShare, bOk ? "met" : "NOT met");
  return bOk ? 0 : 1;
}
