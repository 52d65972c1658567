// travik-station as an operator runs it: travik-update children against several travik-sim
// loggers whose port links sit in a scratch folder, the station's output in files.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "record/uUpdateRecord.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEnd.h"
#include "tests/support/JsonMembers.h"
#include "tests/support/Ser2net.h"
#include "tests/support/Sha256Sum.h"
#include "tests/support/UpdateFile.h"
#include "uVersion.h"

namespace {

using TJson = nlohmann::json;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Unpaced updates take a few seconds each; a logger that never answers takes its repeats.
constexpr auto kRunTimeout = 90s;
const std::string kSuccess = "Update Travik V1.06 succesfully completed.";

// One row of the summary table: PORT SERIAL RESULT STATUS REPEATS DURATION TEXT.
struct TRow {
  std::string port, serial, result, status, repeats, duration, text;
};

using TStationRun = TProgramRun;

class StationEndToEnd : public TEndToEnd {
 protected:
  void SetUp() override { fs::create_directories(PortDir()); }

  void TearDown() override {
    FStation.reset();
    TEndToEnd::TearDown();
  }

  fs::path PortDir() const { return PathOf("ports"); }
  std::string Port(const std::string& name) const { return (PortDir() / name).string(); }

  // Plugs in a simulated logger: its port link appears as PortDir()/name. Unless `bFirmware`, the
  // logger already runs its boot loader, which keeps the updates short.
  std::string Plug(const std::string& name, const std::vector<std::string>& args = {},
                   bool bFirmware = false) {
    std::vector<std::string> argv = {"--link", Port(name), "--transcript",
                                     PathOf(name + ".transcript").string()};
    if (!bFirmware) argv.push_back("--start-in-boot-loader");
    argv.insert(argv.end(), args.begin(), args.end());
    StartSim(name, argv);
    EXPECT_TRUE(fs::exists(Port(name))) << ReadFileText(PathOf(name + ".err"));
    return Port(name);
  }

  // Pulls the logger out: the simulator ends and takes its link away.
  void Unplug(const std::string& name) {
    StopSim(name);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Port(name))));
  }

  // Messages the logger `name` received.
  long Received(const std::string& name) const {
    long n = 0;
    for (const auto& line : SplitLines(ReadFileText(PathOf(name + ".transcript")))) {
      n += line.find(" RX ") != std::string::npos ? 1 : 0;
    }
    return n;
  }

  void StartStation(const std::vector<std::string>& args,
                    const std::optional<std::string>& updateProgram = TRAVIK_UPDATE_EXE) {
    std::vector<std::string> argv = {TRAVIK_STATION_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    TChildProcess::TLaunch launch = Launch("station", argv);
    if (!FbHome) {
      // Unset, not empty: the test's own would be inherited otherwise.
      launch.env = {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME=" + PathOf("config").string()};
    }
    // Without a program named, the station runs the travik-update beside it.
    launch.env.push_back(updateProgram ? "TRAVIK_UPDATE_PROGRAM=" + *updateProgram
                                       : "TRAVIK_UPDATE_PROGRAM");
    FStation = std::make_unique<TChildProcess>(launch);
  }

  // Three loggers at 9600 baud, the station started on them, and returned once every one of them
  // is being programmed; empty when that did not come.
  std::vector<std::string> StartBatchOfThreeInProgramming() {
    const std::vector<std::string> ports = {Plug("ttyUSB0", {"--baud", "9600"}),
                                            Plug("ttyUSB1", {"--baud", "9600"}),
                                            Plug("ttyUSB2", {"--baud", "9600"})};
    StartStation({"--port", ports[0], "--port", ports[1], "--port", ports[2], "--yes"});
    const bool programming = WaitFor(
        [&] {
          const auto out = StationOut();
          return std::all_of(ports.begin(), ports.end(), [&](const std::string& port) {
            return std::any_of(out.begin(), out.end(), [&](const std::string& line) {
              return line.find("  " + port + "  Progress 1%") != std::string::npos;
            });
          });
        },
        kRunTimeout);
    return programming ? ports : std::vector<std::string>{};
  }

  std::vector<std::string> StationOut() const {
    return SplitLines(ReadFileText(PathOf("station.out")));
  }

  TStationRun FinishStation() { return Finish("station", *FStation, kRunTimeout); }

  TStationRun RunStation(const std::vector<std::string>& args,
                         const std::optional<std::string>& updateProgram = TRAVIK_UPDATE_EXE) {
    StartStation(args, updateProgram);
    return FinishStation();
  }

  // The rows of the summary table (the lines after the header "PORT ...") and its last line.
  static std::vector<TRow> SummaryRows(const std::vector<std::string>& out) {
    const std::regex columns(R"(\s{2,})");
    std::vector<TRow> rows;
    bool inTable = false;
    for (const auto& line : out) {
      if (line.rfind("PORT ", 0) == 0 && line.find("RESULT") != std::string::npos) {
        inTable = true;
        rows.clear();
        continue;
      }
      if (!inTable || line.find("  ") == std::string::npos) continue;
      std::vector<std::string> cells(
          std::sregex_token_iterator(line.begin(), line.end(), columns, -1),
          std::sregex_token_iterator());
      cells.resize(7);
      rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6]});
    }
    return rows;
  }

  static std::vector<TJson> JsonObjects(const std::vector<std::string>& lines) {
    std::vector<TJson> objects;
    for (const auto& line : lines) {
      TJson doc = TJson::parse(line, nullptr, false);
      EXPECT_FALSE(doc.is_discarded()) << line;
      EXPECT_TRUE(doc.is_object()) << line;
      objects.push_back(doc.is_object() ? std::move(doc) : TJson::object());
    }
    return objects;
  }

  // The lines of the update record at `path`: every line is a whole JSON object.
  static std::vector<TJson> RecordObjects(const fs::path& path) {
    const auto lines = SplitLines(ReadFileText(path));
    for (const auto& line : lines) EXPECT_FALSE(line.empty());
    return JsonObjects(lines);
  }

  // travik-update processes whose command line names a port of this test.
  std::set<int> UpdateChildren() const {
    return RunningProcesses(TRAVIK_UPDATE_EXE, PortDir().string());
  }

  bool FbHome = true;  // the station's environment names a home and a state folder
  std::unique_ptr<TChildProcess> FStation;
};

TEST_F(StationEndToEnd, AllLoggersAreUpdatedAtOnceAndPass) {
  const std::vector<std::string> ports = {Plug("ttyUSB0"), Plug("ttyUSB1"), Plug("ttyUSB2")};
  const TStationRun run =
      RunStation({"--port", ports[0], "--port", ports[1], "--port", ports[2], "--yes"});
  EXPECT_EQ(run.status, 0) << ReadFileText(PathOf("station.err"));
  const auto rows = SummaryRows(run.out);
  ASSERT_EQ(rows.size(), 3u) << ReadFileText(PathOf("station.out"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].port, ports[i]);
    EXPECT_EQ(rows[i].result, "passed");
    EXPECT_EQ(rows[i].status, "0");
    EXPECT_EQ(rows[i].repeats, "0");
    EXPECT_EQ(rows[i].text, kSuccess);
  }
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), "3 passed, 0 failed");
  // One plain line per event: each logger's start, programming and end, tagged with its port.
  for (const auto& port : ports) {
    for (const std::string& text :
         {std::string("Start at serial port \"" + port + "\""),
          std::string("Update Travik V1.06, A9b, BL3.0"), "passed: " + kSuccess}) {
      const auto line = std::find_if(run.out.begin(), run.out.end(), [&](const std::string& l) {
        return l.find("  " + port + "  " + text) != std::string::npos;
      });
      EXPECT_NE(line, run.out.end()) << port << ": " << text;
    }
  }
  // The default update record: one line per update, in the order the updates ended.
  std::set<std::string> recorded;
  for (const auto& line : RecordObjects(DefaultRecord())) {
    recorded.insert(Text(Member(line, "port")));
    EXPECT_EQ(Member(Member(line, "outcome"), "success"), true);
  }
  EXPECT_EQ(recorded, (std::set<std::string>{ports[0], ports[1], ports[2]}));
}

// As started from the build tree or an installation: travik-update lies beside the station, and
// nothing in the environment names it.
TEST_F(StationEndToEnd, RunsTheUpdateProgramBesideItself) {
  const std::string port = Plug("ttyUSB0");
  const TStationRun run = RunStation({"--port", port, "--yes", "--no-record"}, std::nullopt);
  EXPECT_EQ(run.status, 0) << ReadFileText(PathOf("station.err"));
  const auto rows = SummaryRows(run.out);
  ASSERT_EQ(rows.size(), 1u) << ReadFileText(PathOf("station.out"));
  EXPECT_EQ(rows[0].result, "passed");
  EXPECT_EQ(rows[0].text, kSuccess);
  EXPECT_GT(Received("ttyUSB0"), 0);
}

TEST_F(StationEndToEnd, JsonMergesTheChildrensObjectsTaggedWithTheirPortAndEndsWithASummary) {
  const std::vector<std::string> ports = {Plug("ttyUSB0"), Plug("ttyUSB1")};
  const TStationRun run =
      RunStation({"--port", ports[0], "--port", ports[1], "--yes", "--json", "--no-record"});
  EXPECT_EQ(run.status, 0);
  const auto objects = JsonObjects(run.out);
  ASSERT_GE(objects.size(), 3u);
  std::map<std::string, std::vector<std::string>> typesByPort;
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
    const std::string port = Text(Member(objects[i], "port"));
    ASSERT_TRUE(port == ports[0] || port == ports[1]) << port;
    typesByPort[port].push_back(Text(Member(objects[i], "type")));
  }
  for (const auto& port : ports) {
    const auto& types = typesByPort[port];
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "start");
    EXPECT_EQ(types.back(), "outcome");
    EXPECT_EQ(std::count(types.begin(), types.end(), "outcome"), 1);
  }
  const TJson summary = objects.back();
  EXPECT_EQ(Member(summary, "type"), "summary");
  EXPECT_EQ(Member(summary, "passed"), 2);
  EXPECT_EQ(Member(summary, "failed"), 0);
  EXPECT_EQ(Member(summary, "exit_status"), 0);
  EXPECT_FALSE(fs::exists(DefaultRecord())) << "--no-record";
  const TJson& updates = Member(summary, "updates");
  ASSERT_TRUE(updates.is_array()) << updates;
  ASSERT_EQ(updates.size(), 2u);
  for (const auto& update : updates) {
    EXPECT_EQ(Member(update, "result"), "passed");
    EXPECT_EQ(Member(update, "info"), kSuccess);
  }
}

struct TFaultCase {
  const char* name;
  std::vector<std::string> simArgs;
  bool bFirmware;  // the logger runs its firmware at the start
  const char* status;
  const char* text;  // the failed row's text
};

void PrintTo(const TFaultCase& c, std::ostream* os) {
  *os << c.name;
}

class StationFault : public StationEndToEnd, public testing::WithParamInterface<TFaultCase> {};

// One logger fails while the others pass; the station's default bound on repeats ends a logger
// that never answers or always fails its programming.
TEST_P(StationFault, OneLoggerFailsTheOthersPass) {
  const TFaultCase& c = GetParam();
  const std::string good0 = Plug("ttyUSB0");
  const std::string bad = Plug("ttyUSB1", c.simArgs, c.bFirmware);
  const std::string good2 = Plug("ttyUSB2");
  const TStationRun run =
      RunStation({"--port", good0, "--port", bad, "--port", good2, "--yes", "--no-record"});
  EXPECT_EQ(run.status, 1);
  const auto rows = SummaryRows(run.out);
  ASSERT_EQ(rows.size(), 3u) << ReadFileText(PathOf("station.out"));
  for (const auto& row : rows) {
    if (row.port == bad) {
      EXPECT_EQ(row.result, "failed");
      EXPECT_EQ(row.status, c.status);
      EXPECT_EQ(row.text, c.text);
    } else {
      EXPECT_EQ(row.result, "passed") << row.port;
      EXPECT_EQ(row.text, kSuccess);
    }
  }
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), "2 passed, 1 failed");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StationFault,
    testing::Values(TFaultCase{"NeverAnswers",
                               {"--never-answer"},
                               false,
                               "30",
                               "Aborted because communication error after 3 repeats!"},
                    TFaultCase{"WrongModel",
                               {"--firmware-class", "0x1234"},
                               true,
                               "40",
                               "Aborted because no update is available for this logger!"},
                    TFaultCase{"ProgrammingError",
                               {"--corrupt-echo-always", "3"},
                               false,
                               "44",
                               "Aborted because programming error after 3 repeats!"}),
    [](const testing::TestParamInfo<TFaultCase>& info) { return info.param.name; });

TEST_F(StationEndToEnd, AChildThatDiesWithoutAnOutcomeIsAFailure) {
  const fs::path fake = PathOf("fake-update");
  {
    std::ofstream script(fake);
    script << "#!/bin/sh\necho '{\"type\":\"start\",\"attempt\":1}'\necho 'it broke' >&2\n"
              "kill -9 $$\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  const fs::path record = PathOf("record.jsonl");
  const TStationRun run =
      RunStation({"--port", "/dev/null", "--yes", "--record", record.string()}, fake);
  EXPECT_EQ(run.status, 1);
  const auto rows = SummaryRows(run.out);
  ASSERT_EQ(rows.size(), 1u) << ReadFileText(PathOf("station.out"));
  EXPECT_EQ(rows[0].result, "failed");
  EXPECT_EQ(rows[0].status, "137");
  EXPECT_EQ(rows[0].text, "travik-update ended without an outcome (killed by signal 9): it broke");
  EXPECT_EQ(run.out.back(), "0 passed, 1 failed");
  // Recorded all the same, as what it was, by the station in place of the child.
  const auto lines = RecordObjects(record);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Member(lines[0], "program"), "travik-station");
  const TJson& outcome = Member(lines[0], "outcome");
  EXPECT_TRUE(Member(outcome, "final_code").is_null());
  EXPECT_TRUE(Member(outcome, "error_code").is_null());
  EXPECT_EQ(Member(outcome, "text"), "Update process ended abnormally (killed by signal 9)");
  EXPECT_EQ(Member(outcome, "success"), false);
  EXPECT_EQ(Member(lines[0], "repeats"), 0);
}

// Every field of the record line as the update went: one logger that passes, one of another model.
TEST_F(StationEndToEnd, RecordHoldsOneLinePerUpdateAsItWent) {
  const std::string good = Plug("ttyUSB0");
  const std::string other = Plug("ttyUSB1", {"--firmware-class", "0x1234"}, true);
  const fs::path record = PathOf("record.jsonl");
  const auto before = TRecordClock::now();
  const TStationRun run =
      RunStation({"--port", good, "--port", other, "--yes", "--record", record.string()});
  const auto after = TRecordClock::now();
  EXPECT_EQ(run.status, 1);
  std::size_t skipped = 0;
  EXPECT_EQ(ReadRecordLines(record.string(), &skipped).size(), 2u);
  EXPECT_EQ(skipped, 0u);
  std::map<std::string, TJson> byPort;
  for (const auto& line : RecordObjects(record)) {
    byPort[Text(Member(line, "port"))] = line;
    // Each child writes its own line.
    EXPECT_EQ(Member(line, "program"), "travik-update");
    EXPECT_EQ(Member(line, "version"), TRAVIK_VERSION);
    EXPECT_FALSE(Text(Member(line, "host")).empty());
    const std::string start = Text(Member(line, "start"));
    const std::string end = Text(Member(line, "end"));
    EXPECT_GE(start, IsoUtc(before - 1s));
    EXPECT_LE(start, end);
    EXPECT_LE(end, IsoUtc(after + 1s));
    EXPECT_GE(Whole(Member(line, "duration_ms")), 0);
    EXPECT_EQ(Member(line, "repeats"), 0);
    EXPECT_TRUE(Member(line, "usb").is_null()) << "a pseudo-terminal is not on USB";
  }
  ASSERT_EQ(byPort.size(), 2u);

  const TJson passed = byPort[good];
  const TJson& logger = Member(passed, "logger");
  EXPECT_EQ(Member(logger, "class"), 0xC802) << "found in its boot loader";
  EXPECT_EQ(Member(logger, "boot_loader_version"), 0);
  EXPECT_EQ(Member(logger, "platform"), 16);
  EXPECT_EQ(Member(logger, "print"), 18);
  EXPECT_EQ(Member(logger, "info"), 0);
  EXPECT_EQ(Member(logger, "update_class"), 26151);
  EXPECT_EQ(Member(logger, "class_after_update"), 26151);
  EXPECT_EQ(Member(passed, "image"), (TJson{{"name", "Travik"},
                                            {"version", "1.06"},
                                            {"date", EmbeddedImageHeader.orv_date},
                                            {"file", nullptr},
                                            {"sha256", Sha256Sum(EmbeddedHexFile())}}));
  const TJson& success = Member(passed, "outcome");
  EXPECT_EQ(Member(success, "final_code"), 0);
  EXPECT_TRUE(Member(success, "error_code").is_null());
  EXPECT_EQ(Member(success, "text"), kSuccess);
  EXPECT_EQ(Member(success, "success"), true);

  const TJson failed = byPort[other];
  EXPECT_EQ(Member(Member(failed, "logger"), "class"), 0x1234);
  EXPECT_TRUE(Member(Member(failed, "logger"), "platform").is_null()) << "never in its boot loader";
  EXPECT_TRUE(Member(failed, "image").is_null()) << "programming never began";
  const TJson& failure = Member(failed, "outcome");
  EXPECT_EQ(Member(failure, "final_code"), 10);
  EXPECT_EQ(Member(failure, "error_code"), 40);
  EXPECT_EQ(Member(failure, "text"), "Aborted because no update is available for this logger!");
  EXPECT_EQ(Member(failure, "success"), false);
}

// An update file: the child's --json object that begins programming and the update's record line
// name it by its full path and the hash of its bytes, as `sha256sum` gives it.
TEST_F(StationEndToEnd, UpdateFileIsRecordedByItsSha256) {
  SetInternalMode();
  const fs::path file = PathOf("update.txt");
  std::vector<std::string> lines(EmbeddedImageLines, EmbeddedImageLines + 4);
  lines.push_back(":00000001FF");
  WriteUpdateFile(file, {26151, 1, 7, 16, 18, "01.02.2020 03:04:05", 3, 0}, lines, "\r\n");
  const std::string port = Plug("ttyUSB0");
  const fs::path record = PathOf("record.jsonl");
  const TStationRun run = RunStation(
      {"--port", port, "--file", file.string(), "f:+", "--json", "--record", record.string()});
  EXPECT_EQ(run.status, 0) << (run.err.empty() ? "" : run.err[0]);
  const TJson expected = {{"name", "Travik"},
                          {"version", "1.07"},
                          {"date", "01.02.2020 03:04:05"},
                          {"file", file.string()},
                          {"sha256", Sha256Sum(file)}};
  std::vector<TJson> told;
  for (const TJson& object : JsonObjects(run.out)) {
    if (object.value("code", -1) == 26) told.push_back(Member(object, "image"));
  }
  EXPECT_EQ(told, std::vector<TJson>{expected});
  const std::vector<TJson> recorded = RecordObjects(record);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(Member(recorded[0], "image"), expected);
}

TEST_F(StationEndToEnd, WatchUpdatesEachLoggerOnceUntilItIsUnpluggedThenTheNextOne) {
  StartStation({"--watch", "--watch-dir", PortDir().string(), "--yes", "--no-record"});
  const auto passedCount = [&] {
    const auto out = StationOut();
    return std::count_if(out.begin(), out.end(), [](const std::string& line) {
      return line.find("passed: " + kSuccess) != std::string::npos;
    });
  };
  const std::string port = Plug("ttyUSB0");
  ASSERT_TRUE(WaitFor([&] { return passedCount() == 1; }, kRunTimeout))
      << ReadFileText(PathOf("station.out"));

  // It stays plugged in: the station leaves it alone, however many times it looks at the folder.
  const long received = Received("ttyUSB0");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(Received("ttyUSB0"), received);

  Unplug("ttyUSB0");
  Plug("ttyUSB0");
  ASSERT_TRUE(WaitFor([&] { return passedCount() == 2; }, kRunTimeout))
      << ReadFileText(PathOf("station.out"));
  EXPECT_GT(Received("ttyUSB0"), 0);

  FStation->Signal(SIGTERM);
  const TStationRun run = FinishStation();
  EXPECT_EQ(run.status, 0);
  const auto rows = SummaryRows(run.out);
  ASSERT_EQ(rows.size(), 2u) << ReadFileText(PathOf("station.out"));
  for (const auto& row : rows) {
    EXPECT_EQ(row.port, port);
    EXPECT_EQ(row.result, "passed");
  }
  EXPECT_EQ(run.out.back(), "2 passed, 0 failed");
}

TEST_F(StationEndToEnd, InterruptCancelsEveryUpdateAndLeavesNoChild) {
  const std::vector<std::string> ports = StartBatchOfThreeInProgramming();
  ASSERT_FALSE(ports.empty()) << ReadFileText(PathOf("station.out"));
  EXPECT_EQ(UpdateChildren().size(), 3u);

  FStation->Signal(SIGINT);
  const TStationRun run = FinishStation();
  EXPECT_EQ(run.status, 1);
  const auto rows = SummaryRows(run.out);
  ASSERT_EQ(rows.size(), 3u) << ReadFileText(PathOf("station.out"));
  for (const auto& row : rows) {
    EXPECT_EQ(row.result, "failed");
    EXPECT_EQ(row.status, "20");
    EXPECT_EQ(row.text, "Process cancelled!");
  }
  EXPECT_EQ(run.out.back(), "0 passed, 3 failed");
  EXPECT_TRUE(UpdateChildren().empty());
  const auto lines = RecordObjects(DefaultRecord());
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    const TJson& outcome = Member(line, "outcome");
    EXPECT_EQ(Member(outcome, "final_code"), 10);
    EXPECT_EQ(Member(outcome, "error_code"), 20);
    EXPECT_EQ(Member(outcome, "text"), "Process cancelled!");
    EXPECT_EQ(Member(outcome, "success"), false);
  }
}

// The station killed outright (SIGKILL, the out-of-memory killer, a crash) in the middle of a
// batch: its children see their stdin end, cancel their updates and write their own record lines.
// No update is left running, none goes unrecorded.
TEST_F(StationEndToEnd, StationKilledMidBatchLeavesEveryUpdateCancelledAndRecorded) {
  const std::vector<std::string> ports = StartBatchOfThreeInProgramming();
  ASSERT_FALSE(ports.empty()) << ReadFileText(PathOf("station.out"));
  ASSERT_EQ(UpdateChildren().size(), 3u);

  FStation->Signal(SIGKILL);
  EXPECT_EQ(FinishStation().status, 128 + SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return UpdateChildren().empty(); }, 30s));
  std::set<std::string> recorded;
  for (const auto& line : RecordObjects(DefaultRecord())) {
    recorded.insert(Text(Member(line, "port")));
    EXPECT_EQ(Member(line, "program"), "travik-update");
    const TJson& outcome = Member(line, "outcome");
    EXPECT_EQ(Member(outcome, "error_code"), 20);
    EXPECT_EQ(Member(outcome, "text"), "Process cancelled!");
  }
  EXPECT_EQ(recorded, std::set<std::string>(ports.begin(), ports.end()));
  EXPECT_EQ(RecordObjects(DefaultRecord()).size(), 3u);
}

// Loggers behind one serial server with several ports (two through RFC 2217, one raw) are updated
// beside a local one; each record line names its port as it was given and has no USB identity.
TEST_F(StationEndToEnd, LoggersBehindOneSerialServerAreUpdatedAndRecordedByTheirUrls) {
  const std::string local = Plug("ttyUSB0");
  const TSer2net server(FTemp.Path(), {Plug("ttyUSB1"), Plug("ttyUSB2"), Plug("ttyUSB3")});
  const std::vector<std::string> urls = {server.Rfc2217Url(0), server.Rfc2217Url(1),
                                         server.SocketUrl(2)};
  const fs::path bench = PathOf("bench.txt");
  std::ofstream(bench) << "# one server, three loggers\n"
                       << urls[0] << "\n"
                       << urls[1] << "\n"
                       << urls[2] << "\n";
  const fs::path record = PathOf("record.jsonl");
  const TStationRun run = RunStation(
      {"--port", local, "--ports-file", bench.string(), "--yes", "--record", record.string()});
  EXPECT_EQ(run.status, 0) << (run.err.empty() ? "" : run.err[0]);
  for (const char* logger : {"ttyUSB1", "ttyUSB2", "ttyUSB3"}) EXPECT_GT(Received(logger), 0);
  std::map<std::string, TJson> byPort;
  for (const auto& line : RecordObjects(record)) byPort[Text(Member(line, "port"))] = line;
  EXPECT_EQ(byPort.size(), 4u);
  for (const std::string& url : urls) {
    ASSERT_EQ(byPort.count(url), 1u) << url;
    EXPECT_TRUE(Member(byPort[url], "usb").is_null()) << url;
    EXPECT_EQ(Member(Member(byPort[url], "outcome"), "text"), kSuccess) << url;
  }
  const auto rows = SummaryRows(run.out);
  std::set<std::string> shown;
  for (const auto& row : rows) shown.insert(row.port);
  for (const std::string& url : urls) EXPECT_EQ(shown.count(url), 1u) << url;
}

// Refused before any logger is touched: an update file that no child could use, and a record
// that has no place.
TEST_F(StationEndToEnd, WhatEveryUpdateWouldFailOnIsRefusedOnce) {
  const std::string port = Plug("ttyUSB0");
  SetInternalMode();
  fs::create_directories(PathOf("folder"));
  struct TCase {
    std::vector<std::string> args;
    bool bHome;
    const char* sSaid;
  };
  const TCase cases[] = {
      {{"--port", port, "--file", PathOf("missing.txt").string(), "f:+"},
       true,
       "No such file or directory"},
      {{"--port", port, "--file", PathOf("folder").string(), "f:+"}, true, "is a directory"},
      {{"--port", port, "--yes"}, false, "give --record PATH or --no-record"},
  };
  for (const TCase& c : cases) {
    FbHome = c.bHome;
    const TStationRun run = RunStation(c.args);
    EXPECT_EQ(run.status, 2) << c.sSaid;
    ASSERT_FALSE(run.err.empty()) << c.sSaid;
    EXPECT_NE(run.err[0].find(c.sSaid), std::string::npos) << run.err[0];
    EXPECT_TRUE(run.out.empty()) << run.out[0];
  }
  EXPECT_EQ(Received("ttyUSB0"), 0);
  EXPECT_FALSE(fs::exists(DefaultRecord()));

  // With a place named, the record needs no home.
  FbHome = false;
  const std::string record = PathOf("named.jsonl").string();
  const TStationRun run = RunStation({"--port", port, "--yes", "--record", record});
  EXPECT_EQ(run.status, 0) << (run.err.empty() ? "" : run.err[0]);
  EXPECT_TRUE(fs::exists(record));
}

// Travik 1.07 in an update file: the image of the jobs below.
const TBl3FileHeader kJobImageHeader{26151, 1, 7, 16, 18, "01.02.2020 03:04:05", 3, 0};
const std::string kJobImageSuccess = "Update Travik V1.07 succesfully completed.";

class StationJobEndToEnd : public StationEndToEnd {
 protected:
  // The update file of the job beside it, as approved or with one data byte of one record changed
  // and that record's checksum mended (every line check passes, the hash differs).
  fs::path WriteImage(bool bTampered = false) const {
    const fs::path path = PathOf("jobs") / "travik-1.07.txt";
    fs::create_directories(path.parent_path());
    std::vector<std::string> lines = {EmbeddedImageLines[0], EmbeddedImageLines[1],
                                      EmbeddedImageLines[2], ":00000001FF"};
    if (bTampered) lines[1] = TamperedRecord(lines[1]);
    WriteUpdateFile(path, kJobImageHeader, lines);
    return path;
  }

  std::string WriteJob(const std::string& sha256, const std::string& rest) const {
    const fs::path path = PathOf("jobs") / "line3.toml";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "name = \"Line 3\"\nsha256 = \"" << sha256 << "\"\n"
                                          << rest;
    return path.string();
  }

  static std::string PortsLine(const std::vector<std::string>& ports) {
    std::string line = "ports = [";
    for (const auto& port : ports) line += (line.back() == '[' ? "\"" : ", \"") + port + "\"";
    return line + "]\n";
  }

  static TJson JobMember(const std::string& job) {
    return {{"name", "Line 3"}, {"file", job}, {"sha256", Sha256Sum(job)}};
  }
};

// A job that names two loggers and the built-in image: both are updated without a port on the
// command line, the summary names the job, and each record line carries it.
TEST_F(StationJobEndToEnd, JobWithTwoPortsUpdatesBothAndEachRecordLineNamesTheJob) {
  const std::vector<std::string> ports = {Plug("ttyUSB0"), Plug("ttyUSB1")};
  const std::string job = WriteJob(EmbeddedImageSha256, PortsLine(ports) + "max_repeats = 0\n");
  const TStationRun run = RunStation({"--job", job, "--yes"});
  EXPECT_EQ(run.status, 0) << ReadFileText(PathOf("station.err"));
  const auto rows = SummaryRows(run.out);
  ASSERT_EQ(rows.size(), 2u) << ReadFileText(PathOf("station.out"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].port, ports[i]);
    EXPECT_EQ(rows[i].result, "passed");
    EXPECT_EQ(rows[i].text, kSuccess);
  }
  EXPECT_NE(std::find(run.out.begin(), run.out.end(), "Job: Line 3"), run.out.end());
  std::set<std::string> recorded;
  for (const auto& line : RecordObjects(DefaultRecord())) {
    recorded.insert(Text(Member(line, "port")));
    EXPECT_EQ(Member(line, "program"), "travik-update");
    EXPECT_EQ(Member(line, "job"), JobMember(job));
    EXPECT_EQ(Member(Member(line, "outcome"), "success"), true);
    EXPECT_EQ(Member(Member(line, "image"), "sha256"), EmbeddedImageSha256);
  }
  EXPECT_EQ(recorded, std::set<std::string>(ports.begin(), ports.end()));
}

// An image that is not the one the job approves stops the station before any logger is touched.
TEST_F(StationJobEndToEnd, TamperedImageIsRefusedWithStatus2AndNoLoggerTouched) {
  const std::vector<std::string> ports = {Plug("ttyUSB0"), Plug("ttyUSB1")};
  const std::string approved = Sha256Sum(WriteImage());
  const std::string job = WriteJob(approved, "image = \"travik-1.07.txt\"\n" + PortsLine(ports));
  const fs::path image = WriteImage(true);
  const std::string actual = Sha256Sum(image);
  ASSERT_NE(actual, approved);
  const TStationRun run = RunStation({"--job", job, "--yes"});
  EXPECT_EQ(run.status, 2);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.front(), "travik-station: update file \"" + image.string() +
                                 "\" does not match the job \"Line 3\": its SHA-256 is " + actual +
                                 ", the job approves " + approved + "; nothing was sent");
  EXPECT_EQ(Received("ttyUSB0"), 0);
  EXPECT_EQ(Received("ttyUSB1"), 0);
  EXPECT_FALSE(fs::exists(DefaultRecord()));
}

// A job that names no logger takes those of the command line; with none there either, the
// terminal station has nothing to update and says which options would name them.
TEST_F(StationJobEndToEnd, JobWithoutLoggersNeedsThemOnTheCommandLine) {
  const std::string port = Plug("ttyUSB0");
  const std::string job = WriteJob(EmbeddedImageSha256, "max_repeats = 0\n");
  TStationRun run = RunStation({"--job", job, "--yes", "--no-record"});
  EXPECT_EQ(run.status, 2);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.front(),
            "travik-station: give --port NAME..., --ports-file FILE, --all or --watch: the job \"" +
                job + "\" names no logger; nothing was sent");
  EXPECT_EQ(Received("ttyUSB0"), 0);

  run = RunStation({"--job", job, "--port", port, "--yes", "--no-record"});
  EXPECT_EQ(run.status, 0) << ReadFileText(PathOf("station.err"));
  EXPECT_GT(Received("ttyUSB0"), 0);
}

// The image replaced after the station started: the child that reads it afterwards refuses it as a
// failed update of its logger, which is never programmed; the logger updated before passed, and
// the record says both, each with the job. The second logger is plugged in only after the file was
// replaced, so its child reads the new bytes whatever the timing.
TEST_F(StationJobEndToEnd, ImageReplacedAfterTheStartIsRefusedByTheChildThatReadsIt) {
  const std::string approved = Sha256Sum(WriteImage());
  const std::string job = WriteJob(approved, "image = \"travik-1.07.txt\"\nwatch = true\n");
  StartStation({"--job", job, "--watch-dir", PortDir().string(), "--yes"});
  const auto saw = [&](const std::string& port, const std::string& text) {
    const auto out = StationOut();
    return std::any_of(out.begin(), out.end(), [&](const std::string& line) {
      return line.find("  " + port + "  " + text) != std::string::npos;
    });
  };
  const std::string first = Plug("ttyUSB0");
  ASSERT_TRUE(WaitFor([&] { return saw(first, "passed: " + kJobImageSuccess); }, kRunTimeout))
      << ReadFileText(PathOf("station.out"));

  const fs::path image = WriteImage(true);
  const std::string actual = Sha256Sum(image);
  const std::string second = Plug("ttyUSB1");
  ASSERT_TRUE(WaitFor([&] { return saw(second, "failed: "); }, kRunTimeout))
      << ReadFileText(PathOf("station.out"));
  FStation->Signal(SIGTERM);
  const TStationRun run = FinishStation();
  EXPECT_EQ(run.status, 1);

  const std::string refusal = "update file \"" + image.string() +
                              "\" does not match the job \"Line 3\": its SHA-256 is " + actual +
                              ", the job approves " + approved + "; nothing was sent";
  const auto rows = SummaryRows(run.out);
  ASSERT_EQ(rows.size(), 2u) << ReadFileText(PathOf("station.out"));
  EXPECT_EQ(rows[0].port, first);
  EXPECT_EQ(rows[0].result, "passed");
  EXPECT_EQ(rows[1].port, second);
  EXPECT_EQ(rows[1].result, "failed");
  EXPECT_EQ(rows[1].status, "2");
  EXPECT_EQ(rows[1].text, refusal);
  EXPECT_GT(Received("ttyUSB0"), 0);
  EXPECT_EQ(Received("ttyUSB1"), 0);

  std::map<std::string, TJson> byPort;
  for (const auto& line : RecordObjects(DefaultRecord())) byPort[Text(Member(line, "port"))] = line;
  ASSERT_EQ(byPort.size(), 2u);
  EXPECT_EQ(Member(byPort[first], "program"), "travik-update");
  EXPECT_EQ(Member(Member(byPort[first], "outcome"), "success"), true);
  EXPECT_EQ(Member(Member(byPort[first], "image"), "sha256"), approved);
  EXPECT_EQ(Member(byPort[first], "job"), JobMember(job));
  // The child wrote no line for an update it never began: the station's line says why it failed.
  EXPECT_EQ(Member(byPort[second], "program"), "travik-station");
  EXPECT_EQ(Member(Member(byPort[second], "outcome"), "success"), false);
  EXPECT_EQ(Member(Member(byPort[second], "outcome"), "text"), refusal);
  EXPECT_EQ(Member(byPort[second], "image"), nullptr);
  EXPECT_EQ(Member(byPort[second], "job"), JobMember(job));
}

TEST_F(StationEndToEnd, UsageErrorsEndWithStatus2AndStartNothing) {
  const std::string port = Plug("ttyUSB0");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--port", port, "--all"},
      {"--port", port, "--watch"},
      {"--port", port, "--port", port, "--yes"},
      {"--all", "--watch-dir", PortDir().string()},
      {"--port", port, "--yes", "bogus"},
      {"--port", port, "--yes", "--max-repeats", "-1"},
      {"--port", port, "--yes", "--record", "r.jsonl", "--no-record"},
      // Operator mode asks its question, and there is no terminal to ask on.
      {"--port", port},
      // An update file needs the internal mode with f:+.
      {"--port", port, "--yes", "--file", "x.upd"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& arg : args) joined += arg + " ";
    const TStationRun run = RunStation(args);
    EXPECT_EQ(run.status, 2) << joined;
    EXPECT_FALSE(run.err.empty()) << joined;
  }
  EXPECT_EQ(Received("ttyUSB0"), 0);
}

TEST_F(StationEndToEnd, VersionAndHelp) {
  TStationRun run = RunStation({"--version"});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.out.size(), 1u);
  EXPECT_EQ(run.out[0], std::string("travik-station ") + TRAVIK_VERSION);
  run = RunStation({"--help"});
  EXPECT_EQ(run.status, 0);
  const std::string help = ReadFileText(PathOf("station.out"));
  for (const char* option : {"--port", "--all", "--watch", "--watch-dir", "--max-repeats", "--json",
                             "--record", "--no-record", "--yes", "--file"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
