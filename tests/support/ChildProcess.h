// Child processes for the tests that run the programs: the program under test and the simulated
// logger, each with its standard streams in files, so that nothing can block on a full pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A new folder under `base` (the system's temporary folder unless given), removed with everything
// in it.
class TTempDir {
 public:
  explicit TTempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

std::string ReadFileText(const std::filesystem::path& path);
std::vector<std::string> SplitLines(const std::string& text);

class TChildProcess {
 public:
  struct TLaunch {
    std::vector<std::string> argv;
    // NAME=VALUE entries that replace or add to the environment; a NAME alone removes it.
    std::vector<std::string> env;
    std::string stdinPath = "/dev/null";  // a FIFO is opened for reading only
    std::filesystem::path stdoutPath = "/dev/null";
    std::filesystem::path stderrPath = "/dev/null";
    // The child runs in a session of its own; this terminal becomes its controlling terminal
    // (empty: it has none, whatever terminal the test runs on).
    std::string controllingTerminal;
  };

  // Starts the program in a new session; throws std::system_error when it cannot be started.
  explicit TChildProcess(const TLaunch& launch);
  // A child still running is killed; it is always reaped.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The exit status (128 + the signal when a signal ended it), or nothing when `timeout` passed.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int sig) const;
  bool Running();
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
};

// A program that holds `path` open, without any lock, as its standard input until it is killed:
// another program on a serial port, as a terminal program or a modem manager would be.
TChildProcess::TLaunch HoldOpen(const std::string& path);

// The processes running now whose command line (its arguments joined by spaces) begins with
// `program` and contains `part`, read from /proc: the children that a program under test started,
// such as the travik-update processes of a station, told apart from those of other tests by a
// folder of the test's own that their arguments name. A process just started may show no command
// line yet.
std::set<int> RunningProcesses(const std::string& program, const std::string& part);

// Waits until `predicate` holds or `timeout` passes; returns its last result.
template <class F>
bool WaitFor(F predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
