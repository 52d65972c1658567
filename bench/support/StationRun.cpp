/*
 * Forks and executes a station program, then loops until wait4 reaps it, sampling the memory peaks
 * of the station and its direct children from /proc on each pass. The call that reaps the station
 * also delivers its CPU usage. The pass count is read from the redirected stdout only after the
 * process has ended.
 */
#include "bench/support/StationRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "link/uPosixFd.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kSamplePeriod = 500ms;
constexpr auto kRunTimeout = std::chrono::minutes(20);

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

double Seconds(const timeval& t) {
  return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

}  // namespace

long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

TStationRun RunStation(const std::string& station, const std::vector<std::string>& args,
                       const std::filesystem::path& dir, const std::string& outName,
                       const std::string& errName) {
  TStationRun result;
  std::vector<std::string> all{station};
  all.insert(all.end(), args.begin(), args.end());
  const std::filesystem::path out = dir / outName;
  const std::filesystem::path err = errName.empty() ? std::filesystem::path() : dir / errName;

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The station runs the travik-update beside it in the build tree.
    const std::string home = "HOME=" + dir.string();
    // putenv keeps this pointer instead of copying the text, so home has to stay alive until
    // execv.
    putenv(const_cast<char*>(home.c_str()));
    unsetenv("TRAVIK_UPDATE_PROGRAM");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    std::freopen(out.c_str(), "w", stdout);
    if (!err.empty()) std::freopen(err.c_str(), "w", stderr);
    std::freopen("/dev/null", "r", stdin);
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit leaves the stdio buffers inherited from the parent
    // unflushed, so its pending output is not written twice.
    _exit(127);
  }
  // Readable once the station has ended, so that its end is seen at once, not at the next sample.
  const TPosixFd ended(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  int status = 0;
  rusage usage{};
  for (;;) {
    // Returns 0 while the station runs. Once it is reaped, usage also covers the descendants that
    // the station itself waited for.
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    result.stationPeakKb = std::max(result.stationPeakKb, PeakKb(pid));
    for (pid_t child : ChildrenOf(pid)) {
      // VmHWM is a high-water mark, so a late sample still sees an earlier peak, but a child that
      // starts and ends between two samples is missed.
      result.childPeakKb = std::max(result.childPeakKb, PeakKb(child));
    }
    if (std::chrono::steady_clock::now() - start > kRunTimeout) kill(pid, SIGTERM);
    if (ended.Valid()) {
      pollfd wait{ended.Get(), POLLIN, 0};
      poll(&wait, 1, static_cast<int>(kSamplePeriod.count()));
    } else {
      // Without a pidfd the end of the station can be noticed up to 500 ms late, which then counts
      // in wallS.
      std::this_thread::sleep_for(kSamplePeriod);
    }
  }
  result.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A station ended by SIGTERM (15) reports 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.cpuS = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  for (const auto& line : SplitLines(ReadFileText(out))) {
    // atoi stops at the first non-digit: "32 passed, 0 failed" gives 32. The last matching line
    // wins.
    if (line.find(" passed, ") != std::string::npos) result.passed = std::atoi(line.c_str());
  }
  return result;
}
