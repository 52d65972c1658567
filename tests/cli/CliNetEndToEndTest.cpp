// travik-update on a logger behind a serial server: ser2net on the loopback interface in front of
// the simulated logger's pseudo-terminal, reached as rfc2217:// and as socket://.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEnd.h"
#include "tests/support/Ser2net.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRunTimeout = 60s;
const std::string kSuccess = "Update Travik V1.06 succesfully completed.";

std::string Last(const std::vector<std::string>& lines) {
  return lines.empty() ? std::string() : lines.back();
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class CliNetEndToEnd : public TEndToEnd {
 protected:
  void TearDown() override {
    FClis.clear();
    FServer.reset();
    TEndToEnd::TearDown();
  }

  // The simulated logger (its firmware running) and a server in front of it.
  void StartLoggerBehindServer() {
    const std::string device = StartSim("sim", {"--transcript", PathOf("transcript").string()});
    FServer = std::make_unique<TSer2net>(FTemp.Path(), device);
  }

  TChildProcess& StartCli(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TRAVIK_UPDATE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    auto& cli = FClis[name];
    cli = std::make_unique<TChildProcess>(Launch(name, argv));
    return *cli;
  }

  TProgramRun RunCli(const std::string& name, const std::vector<std::string>& args) {
    return Finish(name, StartCli(name, args), kRunTimeout);
  }

  // Waits until the report of `name` shows `text`.
  bool ReportShows(const std::string& name, const std::string& text) const {
    return WaitFor(
        [&] { return ReadFileText(PathOf(name + ".out")).find(text) != std::string::npos; },
        kRunTimeout);
  }

  std::unique_ptr<TSer2net> FServer;
  std::map<std::string, std::unique_ptr<TChildProcess>> FClis;
};

TEST_F(CliNetEndToEnd, CompleteUpdateThroughEachScheme) {
  StartLoggerBehindServer();
  for (const std::string& url : {FServer->Rfc2217Url(), FServer->SocketUrl()}) {
    const TProgramRun run = RunCli("cli", {"--port", url, "--yes"});
    EXPECT_EQ(run.status, 0) << url;
    EXPECT_EQ(Last(run.err), kSuccess) << url;
    EXPECT_TRUE(Contains(run.out, "Start at serial port \"" + url + "\"")) << url;
  }
}

// Where no server answers, or the name is nobody's: error 10 with the system's reason before it.
// The name is looked up in a network namespace of its own, which has no way out, so that the
// lookup fails here and no query leaves the machine.
TEST_F(CliNetEndToEnd, ServerThatCannotBeReachedIsError10WithTheReason) {
  struct Case {
    std::string url;
    std::string reason;
    bool bOwnNetwork;
  };
  if (std::system("/usr/bin/unshare -n true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no network namespace of its own can be made here (unshare -n needs root)";
  }
  const int nobody = FreeLoopbackPort();
  for (const auto& c :
       {Case{"rfc2217://127.0.0.1:" + std::to_string(nobody), "Connection refused", false},
        Case{"socket://127.0.0.1:" + std::to_string(nobody), "Connection refused", false},
        Case{"rfc2217://no-such-host.invalid:2217", "no-such-host.invalid: ", true}}) {
    std::vector<std::string> argv = {TRAVIK_UPDATE_EXE, "--port", c.url, "--yes"};
    if (c.bOwnNetwork) argv.insert(argv.begin(), {"/usr/bin/unshare", "-n"});
    TChildProcess process(Launch("cli", argv));
    const TProgramRun run = Finish("cli", process, kRunTimeout);
    EXPECT_EQ(run.status, 10) << c.url;
    ASSERT_GE(run.err.size(), 2u) << c.url;
    EXPECT_NE(run.err[run.err.size() - 2].find(c.reason), std::string::npos)
        << c.url << ": " << run.err[run.err.size() - 2];
    EXPECT_EQ(Last(run.err), "Aborted because serial port \"" + c.url + "\" is not ready!");
  }
}

// A second client is refused by the server with its own text; the update already running goes on
// to its end.
TEST_F(CliNetEndToEnd, SecondClientGetsTheServersTextAndTheFirstFinishes) {
  StartLoggerBehindServer();
  StartCli("first", {"--port", FServer->Rfc2217Url(), "--yes"});
  ASSERT_TRUE(ReportShows("first", "Progress 1%"));
  for (const std::string& url : {FServer->Rfc2217Url(), FServer->SocketUrl()}) {
    const TProgramRun second = RunCli("second", {"--port", url, "--yes"});
    EXPECT_EQ(second.status, 10) << url;
    ASSERT_GE(second.err.size(), 2u) << url;
    EXPECT_NE(second.err[second.err.size() - 2].find("already in use"), std::string::npos)
        << url << ": " << second.err[second.err.size() - 2];
  }
  const TProgramRun first = Finish("first", *FClis["first"], kRunTimeout);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(Last(first.err), kSuccess);
}

// The server going away while records are programmed is a failed exchange, never a success.
TEST_F(CliNetEndToEnd, ServerStoppedWhileProgrammingIsNeverDone) {
  for (const bool rfc2217 : {true, false}) {
    StartLoggerBehindServer();
    const std::string url = rfc2217 ? FServer->Rfc2217Url() : FServer->SocketUrl();
    StartCli("cli", {"--port", url, "--yes", "--max-repeats", "0"});
    ASSERT_TRUE(ReportShows("cli", "Progress 1%")) << url;
    FServer->Stop();
    const TProgramRun run = Finish("cli", *FClis["cli"], kRunTimeout);
    EXPECT_TRUE(run.status == 30 || run.status == 11) << url << ": " << run.status;
    EXPECT_NE(Last(run.err), kSuccess) << url;
    EXPECT_FALSE(Contains(run.out, kSuccess)) << url;
  }
}

// A server that hangs while records are programmed (its process stopped: the kernel still takes
// what we send, nothing comes back) ends the update by its read deadlines, never with "done" and
// never by waiting for ever. A repeat through RFC 2217 then finds no answer to the line settings:
// the port is not ready. A raw server's port opens, and the repeat meets the same silence.
TEST_F(CliNetEndToEnd, FrozenServerEndsTheUpdateByItsDeadlines) {
  struct Case {
    bool bRfc2217;
    int iMaxRepeats;
    int iStatus;
    std::string sReason;  // in the line before the last
  };
  for (const auto& c :
       {Case{true, 0, 30, ""}, Case{true, 1, 10, "no answer from the server to the line settings"},
        Case{false, 1, 30, ""}}) {
    StartLoggerBehindServer();
    const std::string url = c.bRfc2217 ? FServer->Rfc2217Url() : FServer->SocketUrl();
    StartCli("cli", {"--port", url, "--yes", "--max-repeats", std::to_string(c.iMaxRepeats)});
    ASSERT_TRUE(ReportShows("cli", "Progress 1%")) << url;
    FServer->Signal(SIGSTOP);
    const TProgramRun run = Finish("cli", *FClis["cli"], kRunTimeout);
    FServer->Signal(SIGCONT);
    EXPECT_EQ(run.status, c.iStatus) << url << " " << c.iMaxRepeats << ": " << Last(run.err);
    EXPECT_FALSE(Contains(run.out, kSuccess)) << url;
    EXPECT_FALSE(Contains(run.err, kSuccess)) << url;
    if (!c.sReason.empty()) {
      ASSERT_GE(run.err.size(), 2u) << url;
      EXPECT_NE(run.err[run.err.size() - 2].find(c.sReason), std::string::npos)
          << run.err[run.err.size() - 2];
    }
    FServer.reset();
  }
}

// A malformed server port is a usage error: status 2, the reason, and no connection tried.
TEST_F(CliNetEndToEnd, MalformedUrlIsAUsageError) {
  struct Case {
    const char* url;
    const char* reason;
  };
  for (const auto& c :
       {Case{"rfc2217://127.0.0.1", "no port"}, Case{"socket://127.0.0.1:70000", "out of range"},
        Case{"rfc2217://:4001", "no host"}, Case{"telnet://127.0.0.1:23", "unknown scheme"},
        Case{"socket://127.0.0.1:4001/x", "junk after the port"}}) {
    const TProgramRun run = RunCli("cli", {"--port", c.url, "--yes"});
    EXPECT_EQ(run.status, 2) << c.url;
    EXPECT_TRUE(run.out.empty()) << c.url;
    EXPECT_TRUE(Contains(run.err, c.reason)) << c.url << ": " << Last(run.err);
  }
}

}  // namespace
