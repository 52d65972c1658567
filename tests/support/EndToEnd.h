// The set-up the end-to-end tests share: a scratch folder that holds the programs' home, settings
// and state, simulated loggers (travik-sim) as child processes, and the program under test run with
// its standard output and error in files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

// How a program under test ended: its exit status (-1 when it did not end) and its output lines.
struct TProgramRun {
  int status = -1;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

class TEndToEnd : public testing::Test {
 protected:
  // Every simulator still running is stopped and must end cleanly.
  void TearDown() override;

  std::filesystem::path PathOf(const std::string& name) const { return FTemp.Path() / name; }

  // HOME, XDG_CONFIG_HOME and XDG_STATE_HOME in the scratch folder, so that no setting or record of
  // whoever runs the tests counts or changes.
  std::vector<std::string> UserEnvironment() const;
  // The update record that travik-update writes by default in UserEnvironment().
  std::filesystem::path DefaultRecord() const;
  // The per-user setting that switches the internal mode on.
  void SetInternalMode() const;

  // Starts travik-sim, known as `name`, with `args`; its output in NAME.out and NAME.err. Returns
  // its port: the first line it prints, once the port and the link to it (--link) are there. A
  // simulator of that name still running is stopped first.
  std::string StartSim(const std::string& name, const std::vector<std::string>& args);
  // Stops the simulator `name` with SIGTERM; it must end cleanly.
  void StopSim(const std::string& name);

  // The program `argv` with UserEnvironment(), its standard output and error in NAME.out and
  // NAME.err; change what a test needs before starting it.
  TChildProcess::TLaunch Launch(const std::string& name,
                                const std::vector<std::string>& argv) const;
  // Waits up to `timeout` for `process`, launched as `name`, to end.
  TProgramRun Finish(const std::string& name, TChildProcess& process,
                     std::chrono::milliseconds timeout) const;

  TTempDir FTemp;

 private:
  std::map<std::string, std::unique_ptr<TChildProcess>> FSims;
};
