// The station's engine with stand-in update programs (shell scripts that write what a travik-update
// child would, or misbehave as a broken one could): what it tells, what it records, how it cancels,
// that it never leaves a child, and its watch of a folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "record/uJsonLine.h"
#include "station/uStationEngine.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kEndTimeout = 30s;
const std::string kSuccess = "Update Travik V1.06 succesfully completed.";

// What a child writes: its first attempt, a progress notification, a line that is no JSON, and its
// outcome without a line end.
const std::string kStart = R"({"type":"start","attempt":1})";
const std::string kProgress =
    R"({"type":"notification","code":99,"value":0,"report":"Progress 50%","percent":50,)"
    R"("remaining_ms":1000})";
std::string Outcome(int status, const std::string& info) {
  return R"({"type":"outcome","final_code":)" + std::string(status == 0 ? "0" : "10") +
         R"(,"error_code":null,"info":")" + info + R"(","cause":null,"exit_status":)" +
         std::to_string(status) + "}";
}
// A child that ends its update when cancelled (SIGTERM), as travik-update does.
std::string CancelledOnTerm() {
  return "cancelled() { printf '%s' '" + Outcome(20, "Process cancelled!") +
         "'; exit 20; }\ntrap cancelled TERM\necho '" + kStart + "'\nwhile :; do sleep 0.05; done";
}

// Runs the event loop until `done` holds or `timeout` passed; returns whether it holds.
template <class F>
bool Pump(F done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  QEventLoop loop;
  QTimer slice;
  QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
  slice.start(10ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    loop.exec();
  }
  return true;
}

bool ProcessExists(int pid) {
  return kill(pid, 0) == 0;
}

class StationEngine : public testing::Test {
 protected:
  // A stand-in for travik-update: /bin/sh running `body`, with $DIR this test's folder and $PORT
  // the port it was given. It leaves its process id in DIR/PORT.pid and its arguments, one a line,
  // in DIR/PORT.args.
  std::string Fake(const std::string& name, const std::string& body) const {
    const fs::path path = FDir.Path() / name;
    std::ofstream(path) << "#!/bin/sh\nDIR='" << FDir.Path().string() << "'\nPORT=\"$2\"\n"
                        << "echo $$ > \"$DIR/$PORT.pid\"\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$DIR/$PORT.args\"\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  TStationSetup Setup(const std::string& program) const {
    TStationSetup setup;
    setup.options.params = {"travik-station"};
    setup.sUpdateProgram = program;
    setup.sSysfsRoot = (FDir.Path() / "sys").string();
    setup.sRecordPath = Record().string();
    return setup;
  }

  fs::path Record() const { return FDir.Path() / "record.jsonl"; }
  std::vector<TJson> RecordLines() const {
    std::vector<TJson> lines;
    for (const auto& line : SplitLines(ReadFileText(Record()))) {
      const auto object = ParseJsonLine(line);
      EXPECT_TRUE(object.has_value()) << line;
      if (object) lines.push_back(*object);
    }
    return lines;
  }

  int Pid(const std::string& port) const {
    int pid = 0;
    EXPECT_TRUE(Pump([&] { return fs::exists(FDir.Path() / (port + ".pid")); }, kEndTimeout));
    // Written by the shell in one go, but maybe not yet whole when first seen.
    EXPECT_TRUE(Pump(
        [&] {
          const std::string text = ReadFileText(FDir.Path() / (port + ".pid"));
          if (text.empty() || text.back() != '\n') return false;
          pid = std::stoi(text);
          return true;
        },
        kEndTimeout));
    return pid;
  }

  // What the engine tells, in order: "started P", "object P TYPE", "ended P", "idle".
  void Listen(TStationEngine& engine) {
    QObject::connect(&engine, &TStationEngine::Started, [this](const TStationUpdate* update) {
      FTold.push_back("started " + update->sPort);
    });
    QObject::connect(&engine, &TStationEngine::Object,
                     [this](const TStationUpdate* update, const TJson& object) {
                       FTold.push_back("object " + update->sPort + " " +
                                       JsonString(object, "type").value_or("?"));
                     });
    QObject::connect(&engine, &TStationEngine::Ended, [this](const TStationUpdate* update) {
      FTold.push_back("ended " + update->sPort);
    });
    QObject::connect(&engine, &TStationEngine::Idle, [this] { FTold.push_back("idle"); });
  }
  std::vector<std::string> ToldAbout(const std::string& port) const {
    std::vector<std::string> told;
    for (const auto& line : FTold) {
      if (line.find(" " + port) != std::string::npos) told.push_back(line);
    }
    return told;
  }
  long Idles() const { return std::count(FTold.begin(), FTold.end(), "idle"); }
  bool Idle() const { return Idles() > 0; }

  TTempDir FDir;
  std::vector<std::string> FTold;
};

TEST_F(StationEngine, EachChildsObjectsAreTakenInOrderAndItsEndIsToldLast) {
  const std::string program =
      Fake("update", "echo '" + kStart + "'\necho 'not an object'\necho '" + kProgress +
                         "'\nsleep 0.2\nprintf '%s' '" + Outcome(0, kSuccess) + "'\nexit 0");
  TStationEngine engine(Setup(program));
  Listen(engine);
  ASSERT_TRUE(engine.Start("logger-1"));
  ASSERT_TRUE(engine.Start("logger-2"));
  EXPECT_EQ(engine.RunningCount(), 2);
  ASSERT_TRUE(Pump([&] { return Idle(); }, kEndTimeout));

  for (const std::string port : {"logger-1", "logger-2"}) {
    EXPECT_EQ(ToldAbout(port),
              (std::vector<std::string>{"started " + port, "object " + port + " start",
                                        "object " + port + " notification",
                                        "object " + port + " outcome", "ended " + port}));
  }
  // Told once, when the batch is over.
  EXPECT_EQ(FTold.back(), "idle");
  EXPECT_EQ(Idles(), 1);
  EXPECT_EQ(engine.RunningCount(), 0);
  const auto updates = engine.Updates();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]->sPort, "logger-1");
  EXPECT_EQ(updates[1]->sPort, "logger-2");
  for (const TStationUpdate* update : updates) {
    EXPECT_TRUE(update->Passed()) << update->sPort;
    EXPECT_EQ(update->iPercent, 50);
    EXPECT_EQ(update->iAttempts, 1);
    EXPECT_EQ(update->sInfo, kSuccess);
  }
  // A child that told its outcome wrote its own record line; the engine writes none.
  EXPECT_FALSE(fs::exists(Record()));
}

// The child's command line is exactly ChildArguments: bytes that are not UTF-8 in a file's or a
// port's name reach it as they are.
TEST_F(StationEngine, ChildGetsItsArgumentsByteForByte) {
  const std::string program = Fake("update", "printf '%s' '" + Outcome(0, kSuccess) + "'");
  TStationSetup setup = Setup(program);
  setup.sRecordPath = (FDir.Path() / "upd\xE4te\xFF.jsonl").string();
  setup.options.sFile = (FDir.Path() /
                         "pr\xFC"
                         "fung.txt")
                            .string();
  setup.options.params = {"travik-station", "f:+", "mf:+"};
  const std::string port = "logger-\xFE";
  TStationEngine engine(setup);
  Listen(engine);
  ASSERT_TRUE(engine.Start(port));
  ASSERT_TRUE(Pump([&] { return Idle(); }, kEndTimeout));
  std::vector<std::string> expected = ChildArguments(setup, port);
  expected.erase(expected.begin());
  EXPECT_EQ(SplitLines(ReadFileText(FDir.Path() / (port + ".args"))), expected);
  EXPECT_TRUE(engine.Updates().at(0)->Passed());
}

TEST_F(StationEngine, AStartOfAPortWhoseUpdateRunsIsRefused) {
  const std::string program =
      Fake("update", "sleep 0.5\nprintf '%s' '" + Outcome(0, kSuccess) + "'");
  TStationEngine engine(Setup(program));
  Listen(engine);
  ASSERT_TRUE(engine.Start("logger-1"));
  EXPECT_FALSE(engine.Start("logger-1"));
  ASSERT_TRUE(engine.Start("logger-2"));
  ASSERT_TRUE(Pump([&] { return Idle(); }, kEndTimeout));
  EXPECT_TRUE(engine.Start("logger-1"));
  ASSERT_TRUE(Pump([&] { return Idles() == 2; }, kEndTimeout));

  // Every update in start order; one row per port, its latest update, in order of appearance.
  const auto updates = engine.Updates();
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0]->sPort, "logger-1");
  EXPECT_EQ(updates[1]->sPort, "logger-2");
  EXPECT_EQ(updates[2]->sPort, "logger-1");
  EXPECT_EQ(engine.Rows(), (std::vector<const TStationUpdate*>{updates[2], updates[1]}));
}

// A child that ended without its outcome wrote no record line: the engine writes it, as what it
// was, and the update says how the child ended and what it said last.
TEST_F(StationEngine, ChildThatEndsWithoutItsOutcomeIsRecordedByTheEngine) {
  struct TCase {
    const char* name;
    std::optional<std::string> body;  // none: no program there
    int iStatus;
    std::string sInfo;
    std::string sRecorded;
    int iRepeats;
  };
  const std::string start2 = R"({"type":"start","attempt":2})";
  const TCase cases[] = {
      {"killed", "echo '" + kStart + "'\necho 'it broke' >&2\nkill -9 $$", 137,
       "travik-update ended without an outcome (killed by signal 9): it broke",
       "Update process ended abnormally (killed by signal 9)", 0},
      {"exits",
       "echo '" + kStart + "'\necho '" + start2 + "'\nprintf 'last words\\r\\n\\n' >&2\nexit 3", 3,
       "travik-update ended without an outcome (exit status 3): last words",
       "Update process ended abnormally (exit status 3)", 1},
      {"missing", std::nullopt, 1, "travik-update ended without an outcome (exit status 1): ",
       "Update process ended abnormally (not started: ", 0},
  };
  std::set<std::string> ids;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program =
        c.body ? Fake(c.name, *c.body) : (FDir.Path() / "no-such-program").string();
    TStationSetup setup = Setup(program);
    setup.sRecordPath = (FDir.Path() / (std::string(c.name) + ".jsonl")).string();
    TStationEngine engine(setup);
    FTold.clear();
    Listen(engine);
    ASSERT_TRUE(engine.Start(c.name));
    ASSERT_TRUE(Pump([&] { return Idle(); }, kEndTimeout));
    EXPECT_EQ(ToldAbout(c.name).front(), std::string("started ") + c.name);
    EXPECT_EQ(ToldAbout(c.name).back(), std::string("ended ") + c.name);

    const TStationUpdate& update = *engine.Updates().at(0);
    EXPECT_FALSE(update.Passed());
    EXPECT_EQ(update.iExitStatus, c.iStatus);
    EXPECT_EQ(update.sInfo.substr(0, c.sInfo.size()), c.sInfo);
    EXPECT_EQ(update.sPhase, "failed");

    const auto lines = SplitLines(ReadFileText(setup.sRecordPath));
    ASSERT_EQ(lines.size(), 1u);
    const TJson line = ParseJsonLine(lines[0]).value_or(TJson::object());
    EXPECT_EQ(line.value("program", ""), "travik-station");
    EXPECT_EQ(line.value("port", ""), c.name);
    const TJson outcome = line.value("outcome", TJson::object());
    EXPECT_TRUE(outcome.value("final_code", TJson(0)).is_null());
    EXPECT_EQ(outcome.value("success", true), false);
    EXPECT_EQ(outcome.value("text", "").substr(0, c.sRecorded.size()), c.sRecorded);
    EXPECT_EQ(line.value("repeats", -1), c.iRepeats);
    // The engine's own line has an id of its own, made at the start of the update.
    const std::string id = line.value("id", "");
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), std::size(cases));
}

// A child that refuses before its update begins (under a job: the job file or its image changed
// since the station read them) writes its outcome but no record line; the engine writes it, with
// the job and the child's reason, so that the record shows that this logger's update failed. A
// child that began its update wrote its own line, job included.
TEST_F(StationEngine, ChildThatRefusesBeforeItsUpdateIsRecordedWithTheJob) {
  const std::string refusal = "update file changed: nothing was sent";
  const std::string refuses = Fake("refuses", "printf '%s' '" + Outcome(2, refusal) + "'\nexit 2");
  const std::string updates =
      Fake("updates", "echo '" + kStart + "'\nprintf '%s' '" + Outcome(0, kSuccess) + "'");
  TJob job;
  job.sName = "Line 3";
  job.sPath = "/srv/jobs/line3.toml";
  job.sSha256 = std::string(64, 'b');
  for (const std::string& program : {refuses, updates}) {
    TStationSetup setup = Setup(program);
    setup.job = job;
    TStationEngine engine(setup);
    FTold.clear();
    Listen(engine);
    ASSERT_TRUE(engine.Start("logger-1"));
    ASSERT_TRUE(Pump([&] { return Idle(); }, kEndTimeout));
    if (program == updates) {
      EXPECT_TRUE(engine.Updates().at(0)->Passed());
      continue;
    }
    const TStationUpdate& update = *engine.Updates().at(0);
    EXPECT_FALSE(update.Passed());
    EXPECT_EQ(update.iExitStatus, 2);
    EXPECT_EQ(update.sPhase, "failed");
    EXPECT_EQ(update.sInfo, refusal);
  }
  // One line, the refusal's: the child that updated wrote its own (here: none, it is a stand-in).
  const std::vector<TJson> lines = RecordLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("program", ""), "travik-station");
  EXPECT_EQ(lines[0].value("job", TJson()),
            (TJson{{"name", "Line 3"}, {"file", "/srv/jobs/line3.toml"}, {"sha256", job.sSha256}}));
  const TJson outcome = lines[0].value("outcome", TJson::object());
  EXPECT_EQ(outcome.value("text", ""), refusal);
  EXPECT_EQ(outcome.value("success", true), false);
  EXPECT_EQ(lines[0].value("image", TJson(0)), TJson(nullptr));
}

// A cancel reaches every child (SIGTERM); each ends its update as cancelled and says so.
TEST_F(StationEngine, CancelReachesEveryChildAndIdleFollowsTheirEnd) {
  TStationSetup setup = Setup(Fake("update", CancelledOnTerm()));
  setup.options.sWatchDir = (FDir.Path() / "ports").string();
  fs::create_directories(setup.options.sWatchDir);
  TStationEngine engine(setup);
  Listen(engine);
  engine.StartWatch();
  for (const std::string port : {"logger-1", "logger-2", "logger-3"})
    ASSERT_TRUE(engine.Start(port));
  ASSERT_TRUE(
      Pump([&] { return std::count(FTold.begin(), FTold.end(), "object logger-3 start") == 1; },
           kEndTimeout));
  EXPECT_FALSE(engine.Cancelling());

  engine.CancelAll();
  // The watch ends with the cancel, so that nothing new starts while the line is stopped.
  EXPECT_FALSE(engine.Watching());
  EXPECT_TRUE(engine.Cancelling());
  EXPECT_FALSE(Idle());
  ASSERT_TRUE(Pump([&] { return Idle(); }, kEndTimeout));
  EXPECT_FALSE(engine.Cancelling());
  EXPECT_EQ(Idles(), 1);
  for (const TStationUpdate* update : engine.Updates()) {
    EXPECT_EQ(update->iExitStatus, 20) << update->sPort;
    EXPECT_EQ(update->iOutcomeStatus, 20);
    EXPECT_EQ(update->sInfo, "Process cancelled!");
  }
  EXPECT_EQ(engine.Updates().size(), 3u);
  EXPECT_FALSE(fs::exists(Record()));
}

// A child that ignores the cancel keeps running through the grace, then is killed and recorded.
TEST_F(StationEngine, CancelledChildThatDoesNotEndIsKilledAfterTheGrace) {
  const std::string program =
      Fake("update", "trap '' TERM\necho '" + kStart + "'\nexec sleep 1000");
  TStationEngine engine(Setup(program));
  Listen(engine);
  ASSERT_TRUE(engine.Start("logger-1"));
  const int pid = Pid("logger-1");
  ASSERT_TRUE(Pump([&] { return ToldAbout("logger-1").size() == 2; }, kEndTimeout));
  const auto cancelled = std::chrono::steady_clock::now();
  engine.CancelAll();
  // The update gets its time to end by itself.
  EXPECT_FALSE(Pump([&] { return Idle(); }, 5s));
  EXPECT_TRUE(ProcessExists(pid));
  EXPECT_TRUE(engine.Cancelling());
  ASSERT_TRUE(Pump([&] { return Idle(); }, kEndTimeout));
  EXPECT_GE(std::chrono::steady_clock::now() - cancelled, 19s);
  EXPECT_FALSE(ProcessExists(pid));

  const TStationUpdate& update = *engine.Updates().at(0);
  EXPECT_EQ(update.iExitStatus, 128 + SIGKILL);
  const auto lines = RecordLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("outcome").at("text"),
            "Update process ended abnormally (killed by signal 9)");
}

// The engine going away ends every child: cancelled, waited for a while, the rest killed; every
// one reaped, the killed one recorded.
TEST_F(StationEngine, EngineThatGoesAwayLeavesNoChild) {
  // logger-1 ends its update when cancelled; logger-2 ignores the cancel.
  const std::string program =
      Fake("update", "if [ \"$PORT\" = logger-2 ]; then trap '' TERM; echo '" + kStart +
                         "'; exec sleep 1000; fi\n" + CancelledOnTerm());
  std::vector<int> pids;
  {
    TStationEngine engine(Setup(program));
    Listen(engine);
    for (const std::string port : {"logger-1", "logger-2"}) {
      ASSERT_TRUE(engine.Start(port));
      pids.push_back(Pid(port));
    }
    // Each child has set its reaction to the cancel before the engine goes away.
    ASSERT_TRUE(
        Pump([&] { return ToldAbout("logger-1").size() == 2 && ToldAbout("logger-2").size() == 2; },
             kEndTimeout));
    for (int pid : pids) EXPECT_TRUE(ProcessExists(pid));
  }
  for (int pid : pids) EXPECT_FALSE(ProcessExists(pid)) << pid;
  const auto lines = RecordLines();
  ASSERT_EQ(lines.size(), 1u) << "the cancelled child wrote its own line";
  EXPECT_EQ(lines[0].at("port"), "logger-2");
  EXPECT_EQ(lines[0].at("outcome").at("text"),
            "Update process ended abnormally (killed by signal 9)");
}

// No child holds a pipe end of another: each child's stdin reaches its end when the station goes
// away, whichever children were started after it, and each one's output ends with it.
TEST_F(StationEngine, NoChildHoldsThePipesOfAnother) {
  const std::string program = Fake("update", "exec sleep 1000");
  TStationEngine engine(Setup(program));
  Listen(engine);
  const std::vector<std::string> ports = {"logger-1", "logger-2", "logger-3"};
  std::vector<int> pids;
  for (const auto& port : ports) {
    ASSERT_TRUE(engine.Start(port));
    pids.push_back(Pid(port));
    const fs::path comm = "/proc/" + std::to_string(pids.back()) + "/comm";
    ASSERT_TRUE(Pump([&] { return ReadFileText(comm) == "sleep\n"; }, kEndTimeout));
  }
  // By process: the pipes of its stdin, stdout and stderr, and any other pipe it holds.
  std::map<int, std::set<std::string>> standard;
  std::map<int, std::set<std::string>> others;
  for (int pid : pids) {
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(entry.path(), ec).string();
      if (target.rfind("pipe:", 0) != 0) continue;
      const int fd = std::stoi(entry.path().filename().string());
      (fd <= 2 ? standard : others)[pid].insert(target);
    }
  }
  std::set<std::string> all;
  for (int pid : pids) {
    EXPECT_EQ(standard[pid].size(), 3u) << pid;
    all.insert(standard[pid].begin(), standard[pid].end());
  }
  EXPECT_EQ(all.size(), 3 * ports.size());
  for (const auto& [pid, pipes] : others) {
    for (const auto& pipe : pipes) EXPECT_EQ(all.count(pipe), 0u) << pid << " holds " << pipe;
  }
  engine.CancelAll();
  ASSERT_TRUE(Pump([&] { return Idle(); }, kEndTimeout));
}

// Watch mode: a port that appears is taken; taken again only after it went away (seen however
// briefly it was gone), also when it went away during its update.
TEST_F(StationEngine, WatchTakesEachPortOnceUntilItWentAway) {
  const std::string program =
      Fake("update", "sleep 0.3\nprintf '%s' '" + Outcome(0, kSuccess) + "'");
  TStationSetup setup = Setup(program);
  const fs::path dir = FDir.Path() / "ports";
  fs::create_directories(dir);
  setup.options.sWatchDir = dir.string();
  TStationEngine engine(setup);
  Listen(engine);
  const auto ended = [&] {
    return std::count_if(FTold.begin(), FTold.end(),
                         [](const std::string& told) { return told.rfind("ended ", 0) == 0; });
  };
  const fs::path port = dir / "logger-1";
  const auto plug = [&] { fs::create_symlink("/dev/null", port); };

  engine.StartWatch();
  EXPECT_TRUE(engine.Watching());
  // Not a port: a hidden name, a plain file.
  fs::create_symlink("/dev/null", dir / ".logger-0");
  std::ofstream(dir / "notes.txt") << "x";
  plug();
  ASSERT_TRUE(Pump([&] { return ended() == 1; }, kEndTimeout));
  // Still plugged in: left alone through a few scans.
  EXPECT_FALSE(Pump([&] { return ended() > 1 || engine.RunningCount() > 0; }, 1500ms));
  // Gone and back between two scans.
  fs::remove(port);
  plug();
  ASSERT_TRUE(Pump([&] { return ended() == 2; }, kEndTimeout));
  // Gone and back during the update: taken again once it ended.
  fs::remove(port);
  plug();
  ASSERT_TRUE(Pump([&] { return engine.RunningCount() == 1; }, kEndTimeout));
  fs::remove(port);
  plug();
  ASSERT_TRUE(Pump([&] { return ended() == 4; }, kEndTimeout));

  for (const TStationUpdate* update : engine.Updates()) {
    EXPECT_EQ(update->sPort, port.string());
    EXPECT_TRUE(update->Passed());
  }
  EXPECT_EQ(engine.Rows().size(), 1u);
  EXPECT_FALSE(Idle());
  engine.StopWatch();
  EXPECT_FALSE(engine.Watching());
  ASSERT_TRUE(Pump([&] { return Idle(); }, kEndTimeout));
  EXPECT_EQ(engine.Updates().size(), 4u);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
