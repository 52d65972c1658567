// travik-station --forward against a real PostgreSQL and simulated loggers: every record line of a
// batch in the table once (count and ids compared with the file), the database's URL from the
// line PC's policy, a server away at the start, stopped in the middle of a batch, a station killed
// while it forwards and travik-record push after it, and the command lines that are refused.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <set>

#include "plant/uPlantLine.h"
#include "plant/uPlantSchema.h"
#include "record/uUpdateRecord.h"
#include "tests/support/EndToEnd.h"
#include "tests/support/PlantDatabase.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kRunTimeout = 90s;

// The ids of the whole lines of `file`, as the database must hold them.
std::multiset<std::string> IdsOfFile(const fs::path& file) {
  std::multiset<std::string> ids;
  for (const std::string& line : SplitLines(ReadFileText(file))) {
    std::string reason;
    if (const auto row = PlantRowOf(line, reason)) ids.insert(row->Id());
  }
  return ids;
}

std::multiset<std::string> IdsIn(const std::string& url) {
  std::string error;
  const auto db = TPgConnection::Connect(url, error);
  if (!db) return {};
  const TPgResult result = db->Exec("SELECT id::text FROM travik_update");
  std::multiset<std::string> ids;
  for (int i = 0; i < result.Rows(); ++i) ids.insert(*result.Value(i, 0));
  return ids;
}

// Rows in the table; -1 while the server cannot be reached.
long Count(const std::string& url) {
  std::string error;
  const auto db = TPgConnection::Connect(url, error);
  if (!db) return -1;
  const auto count = db->Exec("SELECT count(*) FROM travik_update").Value(0, 0);
  return count ? std::stol(*count) : -1;
}

void InitSchema(const std::string& url) {
  std::string error;
  const auto db = TPgConnection::Connect(url, error);
  ASSERT_TRUE(db) << error;
  ASSERT_TRUE(InitPlantSchema(*db, error)) << error;
}

// Record lines of earlier updates, each with its own id: a backlog for the station to send.
std::string Backlog(int count) {
  std::string text;
  const auto start = TRecordClock::now();
  for (int i = 0; i < count; ++i) {
    TUpdateRecordBuilder builder;
    builder.Start({"travik-station", "/dev/ttyUSB" + std::to_string(i % 32),
                   TUsbIdentity{"0403", "6001", "TRV-" + std::to_string(i), "1-1.3"},
                   start + std::chrono::milliseconds(i)});
    builder.StartAttempt();
    builder.Finish({0, std::nullopt, "Update Travik V1.06 succesfully completed."},
                   start + std::chrono::milliseconds(i + 150000));
    text += builder.ToJsonLine();
  }
  return text;
}

class StationForward : public TEndToEnd {
 protected:
  void SetUp() override { fs::create_directories(PathOf("ports")); }
  void TearDown() override {
    FStation.reset();
    TEndToEnd::TearDown();
  }

  fs::path Record() const { return PathOf("updates.jsonl"); }

  // `n` simulated loggers in their boot loader at `baud`, named PREFIX0...; their ports.
  std::vector<std::string> Plug(int n, const std::string& prefix = "ttyUSB",
                                const std::string& baud = "115200") {
    std::vector<std::string> ports;
    for (int i = 0; i < n; ++i) {
      const std::string name = prefix + std::to_string(i);
      const std::string port = (PathOf("ports") / name).string();
      StartSim(name, {"--link", port, "--start-in-boot-loader", "--baud", baud});
      ports.push_back(port);
    }
    return ports;
  }

  // The station on `ports` (or watching the ports folder when there are none), its record in
  // Record(); `env` adds to its environment.
  void Start(const std::vector<std::string>& ports, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {TRAVIK_STATION_EXE, "--yes", "--record", Record().string()};
    for (const std::string& port : ports) argv.insert(argv.end(), {"--port", port});
    if (ports.empty()) argv.insert(argv.end(), {"--watch", "--watch-dir", PathOf("ports")});
    argv.insert(argv.end(), args.begin(), args.end());
    TChildProcess::TLaunch launch = Launch("station", argv);
    launch.env.push_back(std::string("TRAVIK_UPDATE_PROGRAM=") + TRAVIK_UPDATE_EXE);
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    FStation = std::make_unique<TChildProcess>(launch);
  }

  TProgramRun Finish() { return TEndToEnd::Finish("station", *FStation, kRunTimeout); }

  std::string Out() const { return ReadFileText(PathOf("station.out")); }

  // A line PC's policy with Station/Forward (and the other lines of `more`), for the station's
  // environment.
  std::string Policy(const std::string& forward, const std::string& more = "") const {
    fs::create_directories(PathOf("policy") / "Belvanta");
    std::ofstream(PathOf("policy") / "Belvanta" / "Orv.conf")
        << "[Station]\nForward=\"" << forward << "\"\n"
        << more;
    return "TRAVIK_SYSTEM_SETTINGS_DIR=" + PathOf("policy").string();
  }

  std::unique_ptr<TChildProcess> FStation;
};

// A batch of several loggers: each record line is in the table once, whether the URL comes from
// --forward or from the line PC's policy; nothing is said to wait.
TEST_F(StationForward, EveryLineOfABatchReachesTheDatabase) {
  struct TCase {
    const char* name;
    bool bPolicy;
  };
  for (const TCase& c : {TCase{"--forward", false}, TCase{"policy", true}}) {
    SCOPED_TRACE(c.name);
    const TTestDatabase db;
    InitSchema(db.Url());
    fs::remove(Record());
    const std::vector<std::string> ports = Plug(6, std::string("l") + (c.bPolicy ? "p" : "f"));
    if (c.bPolicy) {
      Start(ports, {}, {Policy(db.Url())});
    } else {
      Start(ports, {"--forward", db.Url()});
    }
    const TProgramRun run = Finish();
    ASSERT_EQ(run.status, 0) << Out() << ReadFileText(PathOf("station.err"));
    const std::multiset<std::string> file = IdsOfFile(Record());
    EXPECT_EQ(file.size(), 6u);
    EXPECT_EQ(IdsIn(db.Url()), file);
    EXPECT_EQ(Out().find("wait for the database"), std::string::npos) << Out();
    EXPECT_EQ(ReadFileText(PathOf("station.err")), "");
    for (int i = 0; i < 6; ++i)
      StopSim(std::string("l") + (c.bPolicy ? "p" : "f") + std::to_string(i));
  }
}

// The server away at the start: the station's view says that lines wait, and once the server is
// back they arrive while the station runs; a server away to the end leaves them for
// travik-record push, which the station's last words say.
TEST_F(StationForward, ServerAwayAtTheStart) {
  const TOwnCluster cluster;
  const std::string url = cluster.Url();
  InitSchema(url);
  cluster.Halt();
  Start({}, {"--forward", url});
  Plug(3);
  ASSERT_TRUE(WaitFor(
      [&] {
        return Out().find(
                   "record: 3 lines wait for the database: cannot "
                   "reach the database") != std::string::npos;
      },
      kRunTimeout))
      << Out();
  cluster.Resume();
  ASSERT_TRUE(WaitFor([&] { return Count(url) == 3; }, 60s)) << Out();
  // The note is cleared once they are sent.
  ASSERT_TRUE(WaitFor(
      [&] {
        return Out().rfind("waiting for loggers, Ctrl-C ends\n") >
               Out().rfind("wait for the database");
      },
      10s))
      << Out();
  FStation->Signal(SIGINT);
  const TProgramRun away = Finish();
  EXPECT_EQ(away.status, 0);
  EXPECT_EQ(IdsIn(url), IdsOfFile(Record()));
  EXPECT_EQ(ReadFileText(PathOf("station.err")).find("not yet in the database"), std::string::npos);

  // Away to the end: the lines stay in the file, and push sends them.
  cluster.Halt();
  for (int i = 0; i < 3; ++i) StopSim("ttyUSB" + std::to_string(i));
  Start(Plug(2, "late"), {"--forward", url});
  const TProgramRun left = Finish();
  EXPECT_EQ(left.status, 0) << Out();
  EXPECT_NE(ReadFileText(PathOf("station.err"))
                .find("travik-station: record: 2 lines not yet in the database: they are sent by "
                      "the next run or by travik-record push"),
            std::string::npos)
      << ReadFileText(PathOf("station.err"));
  cluster.Resume();
  TChildProcess push(Launch("push", {TRAVIK_RECORD_EXE, "push", url, Record().string()}));
  EXPECT_EQ(push.Wait(60s), 0) << ReadFileText(PathOf("push.err"));
  EXPECT_EQ(ReadFileText(PathOf("push.out")), "2 sent, 0 already there, 0 skipped\n");
  const std::multiset<std::string> file = IdsOfFile(Record());
  EXPECT_EQ(file.size(), 5u);
  EXPECT_EQ(IdsIn(url), file);
}

// The server stopped and started while the batch runs: the loggers that end meanwhile wait in the
// file, and the table holds every line once at the station's end.
TEST_F(StationForward, ServerStoppedAndStartedInTheMiddleOfABatch) {
  const TOwnCluster cluster;
  const std::string url = cluster.Url();
  InitSchema(url);
  std::vector<std::string> ports = Plug(3, "fast");
  const std::vector<std::string> slow = Plug(3, "slow", "38400");
  ports.insert(ports.end(), slow.begin(), slow.end());
  Start(ports, {"--forward", url});
  ASSERT_TRUE(WaitFor([&] { return Count(url) >= 3; }, kRunTimeout)) << Out();
  EXPECT_LT(Count(url), 6);
  cluster.Halt();
  std::this_thread::sleep_for(1500ms);
  cluster.Resume();
  const TProgramRun run = Finish();
  EXPECT_EQ(run.status, 0) << Out();
  const std::multiset<std::string> file = IdsOfFile(Record());
  EXPECT_EQ(file.size(), 6u);
  EXPECT_EQ(IdsIn(url), file);
}

// The station killed while it sends a backlog: its children end their updates and write their
// lines, and travik-record push afterwards stores every line of the file exactly once.
TEST_F(StationForward, KilledWhileItForwardsThenPush) {
  const TTestDatabase db;
  InitSchema(db.Url());
  constexpr int kBacklog = 200000;
  std::ofstream(Record(), std::ios::binary) << Backlog(kBacklog);
  Start(Plug(4, "ttyUSB", "38400"), {"--forward", db.Url()});
  ASSERT_TRUE(WaitFor([&] { return Count(db.Url()) > 0; }, kRunTimeout)) << Out();
  ASSERT_LT(Count(db.Url()), kBacklog);
  FStation->Signal(SIGKILL);
  EXPECT_EQ(FStation->Wait(10s), 128 + SIGKILL);
  // The orphaned children end their updates and append their lines.
  ASSERT_TRUE(WaitFor([&] { return IdsOfFile(Record()).size() == kBacklog + 4u; }, kRunTimeout));
  TChildProcess push(Launch("push", {TRAVIK_RECORD_EXE, "push", db.Url(), Record().string()}));
  EXPECT_EQ(push.Wait(120s), 0) << ReadFileText(PathOf("push.err"));
  const std::multiset<std::string> file = IdsOfFile(Record());
  EXPECT_EQ(Count(db.Url()), static_cast<long>(file.size()));
  EXPECT_EQ(IdsIn(db.Url()), file);
}

// What the station refuses before any logger is touched, with status 2; the URL's password never
// shows.
TEST_F(StationForward, RefusedCommandLines) {
  const std::string policyUrl = "host=/nowhere dbname=travik";
  struct TCase {
    const char* name;
    std::vector<std::string> args;
    bool bPolicy;
    const char* says;
  };
  const std::vector<TCase> cases = {
      {"password",
       {"--forward", "postgresql://recorder:s3cret@db.plant/travik"},
       false,
       "--forward: the database URL holds a password"},
      {"password key",
       {"--forward", "host=db.plant password=s3cret"},
       false,
       "--forward: the database URL holds a password"},
      {"empty", {"--forward", ""}, false, "--forward needs the database's URL"},
      {"not a URL", {"--forward", "postgresql://[::1"}, false, "not one libpq reads"},
      {"no record", {"--no-record", "--forward", policyUrl}, false, "not with --no-record"},
      {"policy and --forward",
       {"--forward", policyUrl},
       true,
       "--forward is set by the line PC's policy (Forward in group Station of "},
      {"policy and --no-record", {"--no-record"}, true, "--no-record: the update record is sent"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env;
    if (c.bPolicy) env.push_back(Policy(policyUrl));
    std::vector<std::string> args = c.args;
    // --record and --no-record do not go together: a case with --no-record has none.
    std::vector<std::string> argv = {TRAVIK_STATION_EXE, "--port", "/dev/null-logger", "--yes"};
    argv.insert(argv.end(), args.begin(), args.end());
    TChildProcess::TLaunch launch = Launch("refused", argv);
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    TChildProcess station(launch);
    EXPECT_EQ(station.Wait(30s), 2);
    const std::string err = ReadFileText(PathOf("refused.err"));
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
    fs::remove(PathOf("policy") / "Belvanta" / "Orv.conf");
  }
}

}  // namespace
