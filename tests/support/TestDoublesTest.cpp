// The contract of the shared test doubles, which the tests of every layer build on.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPort.h"

namespace {

using Bytes = ScriptedPort::Bytes;
using Call = ScriptedPort::Call;

// One read of up to n bytes; what came, or "fail" when the call failed.
std::string ReadText(ISerialPort& port, std::size_t n) {
  std::vector<std::uint8_t> buffer(n);
  std::size_t received = 0;
  if (!port.Read(buffer.data(), n, received)) return "fail";
  return std::string(buffer.begin(), buffer.begin() + static_cast<long>(received));
}

// Gives the number of bytes accepted as text, or "fail", so that counts and failures can be
// compared in one list.
std::string WriteText(ISerialPort& port, const std::string& text) {
  std::size_t written = 0;
  if (!port.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), written)) {
    return "fail";
  }
  return std::to_string(written);
}

TEST(ScriptedPortTest, ReadsTakeTheScriptChunkByChunk) {
  ScriptedPort script;
  script.QueueRead("abc");
  script.QueueRead(Bytes{});
  script.QueueRead("defghij");
  auto port = script.Open();
  EXPECT_EQ(ReadText(*port, 8), "abc");   // short chunk: short read
  EXPECT_EQ(ReadText(*port, 8), "");      // empty chunk: nothing arrives
  EXPECT_EQ(ReadText(*port, 4), "defg");  // the rest stays queued ...
  EXPECT_EQ(ReadText(*port, 8), "hij");   // ... for the next read
  // The read of 2 leaves "ale" in the input queue. The script is empty by then, so after the purge
  // the last read has nothing to return.
  script.QueueRead("stale");
  EXPECT_EQ(ReadText(*port, 2), "st");
  ASSERT_TRUE(port->Purge());  // ... or until a purge
  EXPECT_EQ(ReadText(*port, 8), "");
  // Empty and short reads count too, while the purge is counted under its own kind.
  EXPECT_EQ(script.Calls(Call::Read), 6);
}

TEST(ScriptedPortTest, ResponderAnswersEachWrite) {
  ScriptedPort script;
  std::vector<std::string> seen;
  // The responder runs inside Write on this same thread, so seen needs no lock of its own.
  script.SetResponder([&](const Bytes& written) {
    seen.emplace_back(written.begin(), written.end());
    return Bytes{'o', 'k'};
  });
  auto port = script.Open();
  EXPECT_EQ(WriteText(*port, "ping"), "4");
  EXPECT_EQ(ReadText(*port, 8), "ok");
  EXPECT_EQ(WriteText(*port, "again"), "5");
  EXPECT_EQ(seen, (std::vector<std::string>{"ping", "again"}));
}

TEST(ScriptedPortTest, ChosenCallsFailOrWriteShort) {
  ScriptedPort script;
  // Each kind of call has its own numbering: the second write fails however many ClearErrors calls
  // come before it.
  script.FailCall(Call::Write, 2);
  script.FailCall(Call::ClearErrors, 1);
  script.ShortWrite(3, 2);
  auto port = script.Open();
  EXPECT_FALSE(port->ClearErrors());
  EXPECT_TRUE(port->ClearErrors());
  // A braced list is evaluated from left to right, so these are writes 1 to 4 in the order shown.
  const std::vector<std::string> results = {WriteText(*port, "one"), WriteText(*port, "two"),
                                            WriteText(*port, "three"), WriteText(*port, "four")};
  EXPECT_EQ(results, (std::vector<std::string>{"3", "fail", "2", "4"}));
  // The failed "two" is missing, and "three" is kept only as the two bytes that were accepted.
  const std::vector<Bytes> writes = {{'o', 'n', 'e'}, {'t', 'h'}, {'f', 'o', 'u', 'r'}};
  EXPECT_EQ(script.Writes(), writes);
}

TEST(ScriptedPortTest, OpenerTracksTheHandle) {
  ScriptedPort script;
  auto open = script.Opener();
  {
    // The handle lives only in this block; its destruction at the end is what makes IsOpen false
    // below.
    auto port = open("ttyUSB1", 9600);
    ASSERT_TRUE(port);
    EXPECT_TRUE(script.IsOpen());
    EXPECT_EQ(script.OpenedName(), "ttyUSB1");
    EXPECT_EQ(script.OpenedRate(), 9600);
  }
  EXPECT_FALSE(script.IsOpen());
  script.RefuseOpen();
  EXPECT_FALSE(open("ttyUSB1", 9600));
  // The refused attempt made no port, so it does not count as an open.
  EXPECT_EQ(script.Opens(), 1);
}

TEST(RecordingSinkTest, WaitFinalReturnsFirstFinalOrTimesOut) {
  RecordingSink sink;
  sink.Post(Notify::kProgress, 5);
  // A progress notification is not final, so this wait runs out its 20 ms and returns nullopt.
  EXPECT_FALSE(sink.WaitFinal(std::chrono::milliseconds(20)));
  // Two final codes follow each other here. The wait must return the earlier one, kRepeat, even if
  // kDone has been posted by the time it looks.
  std::thread poster([&] {
    sink.Post(Notify::kClass, 1);
    sink.Post(Notify::kRepeat, 0);
    sink.Post(Notify::kDone, 0);
  });
  const auto final = sink.WaitFinal();
  // Joining first makes sure all three posts are in before they are counted; with the progress one
  // that makes four.
  poster.join();
  EXPECT_EQ(final, std::make_pair(Notify::kRepeat, 0));
  EXPECT_EQ(sink.Notifications().size(), 4u);
}

// A child's environment: the test's own, with entries replaced, added or removed by name only
// (TRAVIK_TEST_A must not touch TRAVIK_TEST_AB).
TEST(ChildProcessTest, EnvironmentEntriesReplaceAddOrRemoveByName) {
  // An entry "NAME=value" sets the variable in the child, and a bare "NAME" removes it.
  struct TCase {
    const char* name;
    std::vector<std::string> env;
    const char* seen;
  };
  const TCase cases[] = {
      {"inherited", {}, "inherited kept unset\n"},
      {"replaced", {"TRAVIK_TEST_A=new"}, "new kept unset\n"},
      {"added", {"TRAVIK_TEST_C=c"}, "inherited kept c\n"},
      {"removed", {"TRAVIK_TEST_A"}, "unset kept unset\n"},
      {"empty, not removed", {"TRAVIK_TEST_A="}, " kept unset\n"},
  };
  // Set in the test's own process so that the children inherit them; TRAVIK_TEST_C is left alone
  // and should show as unset unless a case adds it.
  setenv("TRAVIK_TEST_A", "inherited", 1);
  setenv("TRAVIK_TEST_AB", "kept", 1);
  const TTempDir dir;
  for (const TCase& c : cases) {
    TChildProcess::TLaunch launch;
    // The shell's ${NAME-unset} falls back only when the variable does not exist. An empty one
    // prints as nothing, hence the leading space expected in the last case.
    launch.argv = {
        "/bin/sh", "-c",
        "echo \"${TRAVIK_TEST_A-unset} ${TRAVIK_TEST_AB-unset} ${TRAVIK_TEST_C-unset}\""};
    launch.env = c.env;
    launch.stdoutPath = dir.Path() / "out";
    TChildProcess child(launch);
    // The child must have ended before its output file is read, or the text could be incomplete.
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 0) << c.name;
    EXPECT_EQ(ReadFileText(launch.stdoutPath), c.seen) << c.name;
  }
  // Later tests in this process would otherwise inherit the variables. The checks above are
  // EXPECTs, which do not leave the test, so a failed one still gets here.
  unsetenv("TRAVIK_TEST_A");
  unsetenv("TRAVIK_TEST_AB");
}

// A running process is found by its program and a part of its arguments, and only while it runs.
TEST(ChildProcessTest, RunningProcessesAreFoundByProgramAndArgument) {
  const TTempDir dir;
  const std::string mark = (dir.Path() / "log").string();
  // Creates the file before the launch, since tail gives up on a file that does not exist. With -f
  // it then keeps running until it is killed.
  std::ofstream(mark).put('\n');
  TChildProcess::TLaunch launch;
  launch.argv = {"/usr/bin/tail", "-f", mark};
  TChildProcess child(launch);
  // Its command line is there only once its exec has set it up.
  ASSERT_TRUE(WaitFor([&] { return !RunningProcesses("/usr/bin/tail", mark).empty(); },
                      std::chrono::seconds(10)));
  // The path lies in this test's own temporary folder, so another tail on the machine does not
  // match and the set holds just this child.
  EXPECT_EQ(RunningProcesses("/usr/bin/tail", mark), std::set<int>{child.Pid()});
  // The folder alone is enough, being a part of the argument.
  EXPECT_EQ(RunningProcesses("/usr/bin/tail", dir.Path().string()), std::set<int>{child.Pid()});
  // Right argument but wrong program, then right program but a text longer than the argument:
  // neither may match.
  EXPECT_TRUE(RunningProcesses("/bin/sleep", mark).empty());
  EXPECT_TRUE(RunningProcesses("/usr/bin/tail", mark + ".old").empty());
  child.Signal(SIGKILL);
  // Only the end of the process matters here; the status left by the kill is not checked.
  ASSERT_TRUE(child.Wait(std::chrono::seconds(10)).has_value());
  EXPECT_TRUE(RunningProcesses("/usr/bin/tail", mark).empty());
}

}  // namespace
