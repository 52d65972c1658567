// A program run as a child process for tests: arguments, extra environment, stdin from a file, and
// stdout and stderr into files. Killed and reaped if the test does not wait for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class Process {
 public:
  struct Options {
    std::vector<std::string> args;  // args[0] is the program's path
    std::vector<std::string> env;   // NAME=value, added to the test's environment
    std::string stdinPath = "/dev/null";
    std::string stdoutPath = "/dev/null";
    std::string stderrPath = "/dev/null";
  };

  explicit Process(const Options& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status once the program has ended by itself; nullopt when it had not ended within
  // `timeout` (it is then killed) or when a signal ended it.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Ends the program with `signal` and reaps it.
  void Stop(int signal);

 private:
  pid_t pid_ = -1;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
