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
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/SimProcess.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kSamplePeriod = 500ms;
constexpr auto kRunTimeout = std::chrono::minutes(20);
constexpr double kMaxSlowdown = 1.05;
constexpr double kMaxCoreShare = 0.02;

struct TResult {
  int loggers = 0;
  int status = -1;
  int passed = 0;
  double wallS = 0;
  double cpuS = 0;
  long stationPeakKb = 0;
  long childPeakKb = 0;
};

// VmHWM of a process in kB, 0 when it is gone.
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

double Seconds(const timeval& t) {
  return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

TResult Run(int loggers, const fs::path& dir) {
  TResult result;
  result.loggers = loggers;
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int i = 0; i < loggers; ++i) {
    sims.push_back(
        std::make_unique<SimProcess>(TRAVIK_SIM_PATH, std::vector<std::string>{"--baud", "9600"}));
  }
  std::vector<std::string> args = {TRAVIK_STATION_PATH, "--yes", "--record",
                                   (dir / "updates.jsonl").string()};
  for (const auto& sim : sims) {
    args.push_back("--port");
    args.push_back(sim->PortPath());
  }
  const fs::path out = dir / ("station-" + std::to_string(loggers) + ".out");

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The station runs the travik-update beside it in the build tree.
    const std::string home = "HOME=" + dir.string();
    putenv(const_cast<char*>(home.c_str()));
    unsetenv("TRAVIK_UPDATE_PROGRAM");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    std::freopen(out.c_str(), "w", stdout);
    std::freopen("/dev/null", "r", stdin);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    result.stationPeakKb = std::max(result.stationPeakKb, PeakKb(pid));
    for (pid_t child : ChildrenOf(pid)) {
      result.childPeakKb = std::max(result.childPeakKb, PeakKb(child));
    }
    if (std::chrono::steady_clock::now() - start > kRunTimeout) kill(pid, SIGTERM);
    std::this_thread::sleep_for(kSamplePeriod);
  }
  result.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.cpuS = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  for (const auto& line : SplitLines(ReadFileText(out))) {
    if (line.find(" passed, ") != std::string::npos) result.passed = std::atoi(line.c_str());
  }
  return result;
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
    const TResult r = Run(loggers, dir.Path());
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
