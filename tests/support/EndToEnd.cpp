/*
 * Runs the simulators and the programs under test as child processes whose output goes to files in
 * the scratch folder, and reads the results back from those files. StartSim keeps each simulator
 * in FSims until StopSim or TearDown ends it. A test starts its program itself from what Launch
 * returns; Finish must then get the same name, since both derive the NAME.out and NAME.err paths
 * from it.
 */
#include "tests/support/EndToEnd.h"

#include <signal.h>

#include <fstream>

#include "ui/uSettings.h"

namespace {

using namespace std::chrono_literals;

// Long enough for a busy machine running the sanitizer builds.
constexpr auto kSimTimeout = 10s;

}  // namespace

// StopSim erases the entry even when its exit check fails, so the loop comes to an end.
void TEndToEnd::TearDown() {
  while (!FSims.empty()) StopSim(FSims.begin()->first);
}

std::vector<std::string> TEndToEnd::UserEnvironment() const {
  return {"HOME=" + PathOf("home").string(), "XDG_CONFIG_HOME=" + PathOf("config").string(),
          "XDG_STATE_HOME=" + PathOf("state").string()};
}

std::filesystem::path TEndToEnd::DefaultRecord() const {
  return PathOf("state") / "travik" / "updates.jsonl";
}

void TEndToEnd::SetInternalMode() const {
  const auto dir = PathOf("config") / "Belvanta";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Orv.conf") << "[General]\nintern=" << InternAccessValue() << "\n";
}

std::string TEndToEnd::StartSim(const std::string& name, const std::vector<std::string>& args) {
  if (FSims.count(name) != 0) StopSim(name);
  TChildProcess::TLaunch launch;
  launch.argv = {TRAVIK_SIM_EXE};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.stdoutPath = PathOf(name + ".out");
  launch.stderrPath = PathOf(name + ".err");
  auto& sim = FSims[name];
  sim = std::make_unique<TChildProcess>(launch);
  std::string port;
  WaitFor(
      [&] {
        const std::string text = ReadFileText(launch.stdoutPath);
        // The port counts only once its line is complete, so a half-written name is not returned.
        // A simulator that ended without a full line stops the wait early and leaves `port` empty.
        if (text.find('\n') == std::string::npos) return !sim->Running();
        port = text.substr(0, text.find('\n'));
        return true;
      },
      kSimTimeout);
  EXPECT_FALSE(port.empty()) << "travik-sim " << name
                             << " printed no port: " << ReadFileText(launch.stderrPath);
  return port;
}

void TEndToEnd::StopSim(const std::string& name) {
  const auto sim = FSims.find(name);
  ASSERT_NE(sim, FSims.end()) << name;
  sim->second->Signal(SIGTERM);
  // A simulator killed by the signal gives 128 + 15 = 143 and one still running gives nothing;
  // neither equals 0, so both fail.
  EXPECT_EQ(sim->second->Wait(kSimTimeout), 0) << "the simulator " << name << " ends cleanly";
  FSims.erase(sim);
}

TChildProcess::TLaunch TEndToEnd::Launch(const std::string& name,
                                         const std::vector<std::string>& argv) const {
  TChildProcess::TLaunch launch;
  launch.argv = argv;
  launch.env = UserEnvironment();
  launch.stdoutPath = PathOf(name + ".out");
  launch.stderrPath = PathOf(name + ".err");
  return launch;
}

TProgramRun TEndToEnd::Finish(const std::string& name, TChildProcess& process,
                              std::chrono::milliseconds timeout) const {
  TProgramRun run;
  const auto status = process.Wait(timeout);
  EXPECT_TRUE(status.has_value()) << name << " did not end";
  run.status = status.value_or(-1);
  run.out = SplitLines(ReadFileText(PathOf(name + ".out")));
  run.err = SplitLines(ReadFileText(PathOf(name + ".err")));
  return run;
}
