// The production report on a year of a busy plant: N generated record lines (default 1,000,000),
// the whole report (travik-record report) against jq computing only the yield
// per day. Prints wall time and peak memory of each, and whether the targets are met: the report in
// at most 0.1 times jq's time, in at most 200 MB. Exit status 1 when a target is not met. Not part
// of CTest.
//   report_bench [N] [--keep DIR]   (DIR keeps the record and the page)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTimeRatioTarget = 0.1;
constexpr double kPeakMbTarget = 200.0;

struct TRun {
  double wallS = 0;
  double peakMb = 0;
  int status = -1;
};

// Runs `argv` with stdout to `out` and waits for it; its wall time and the peak memory of it and
// its children.
TRun Run(const std::vector<std::string>& argv, const std::string& out) {
  std::cout.flush();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) _exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  TRun run;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::string lines = "1000000";
  std::optional<fs::path> keep;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      lines = arg;
    }
  }
  TTempDir temp;
  const fs::path dir = keep.value_or(temp.Path());
  fs::create_directories(dir);
  const std::string record = (dir / "updates.jsonl").string();
  const std::string page = (dir / "report.html").string();

  std::cout << "Generating " << lines << " record lines ...\n";
  if (Run({TRAVIK_MAKE_RECORD_PATH, "lines", lines, record}, "/dev/null").status != 0) {
    std::cerr << "report_bench: the record could not be made\n";
    return 2;
  }
  const double mb = static_cast<double>(fs::file_size(record)) / 1e6;
  // Read once before either is timed, so that both find it in the page cache.
  Run({"wc", "-l", record}, "/dev/null");
  const TRun wc = Run({"wc", "-l", record}, "/dev/null");
  const TRun jq = Run({"jq", "-n",
                       "reduce inputs as $r ({}; ($r.start[0:10]) as $d | .[$d].n += 1 | "
                       "if $r.outcome.success then .[$d].p += 1 else . end) | "
                       "map_values((.p // 0) / .n)",
                       record},
                      "/dev/null");
  const TRun report = Run({TRAVIK_RECORD_PATH, "report", record, "-o", page}, "/dev/null");
  if (jq.status != 0 || report.status != 0) {
    std::cerr << "report_bench: jq ended with " << jq.status << ", the report with "
              << report.status << "\n";
    return 2;
  }
  const double ratio = report.wallS / jq.wallS;
  std::printf("record: %s lines, %.0f MB; page %.1f MB\n\n", lines.c_str(), mb,
              static_cast<double>(fs::file_size(page)) / 1e6);
  std::printf("| run | wall s | peak MB |\n|---|---|---|\n");
  std::printf("| `wc -l` | %.2f | %.0f |\n", wc.wallS, wc.peakMb);
  std::printf("| `jq`, yield per day only | %.2f | %.0f |\n", jq.wallS, jq.peakMb);
  std::printf("| travik-record report, the whole page | %.2f | %.0f |\n\n", report.wallS,
              report.peakMb);
  const bool timeMet = ratio <= kTimeRatioTarget;
  const bool memoryMet = report.peakMb <= kPeakMbTarget;
  std::printf("report / jq: %.3f (target %.1f): %s\n", ratio, kTimeRatioTarget,
              timeMet ? "met" : "NOT met");
  std::printf("report peak memory: %.0f MB (target %.0f MB): %s\n", report.peakMb, kPeakMbTarget,
              memoryMet ? "met" : "NOT met");
  return timeMet && memoryMet ? 0 : 1;
}
