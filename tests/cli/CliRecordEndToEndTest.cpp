// travik-update writes one record line per update: run as a user runs it against travik-sim on a
// port link with a USB identity, each field of the line is compared with how the update went.
// The line is read back with the JSON library.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "record/uUpdateRecord.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEnd.h"
#include "tests/support/JsonMembers.h"
#include "tests/support/Sha256Sum.h"

namespace {

using TJson = nlohmann::json;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs travik-update against travik-sim and reads back the JSON line it leaves, checking it
// against what the test itself knows: its own clock, the simulator's options and the hash of the
// image. A test starts the simulator first, then the program, and parses the record once the
// program has ended. The fixture holds the running program and the times just before its launch
// and after its end, which bound the times in the line. The last test rebuilds a line from the
// program's --json events and compares the two.
constexpr auto kRunTimeout = 60s;
const std::string kSuccess = "Update Travik V1.06 succesfully completed.";
const std::string kSerial = "TRV-0042";

class RecordEndToEnd : public TEndToEnd {
 protected:
  void TearDown() override {
    // The program's object goes before the base class takes down the rest, also when a failed
    // ASSERT left a test between StartCli and FinishCli.
    FCli.reset();
    TEndToEnd::TearDown();
  }

  std::string Port() const { return PathOf("ttyUSB4").string(); }

  // The logger on the port link ttyUSB4, with a USB identity in the test's own device tree.
  void StartSim(const std::vector<std::string>& args) {
    // The link name and device tree must be the ones StartCli passes to the program, or the
    // record's port and usb fields would have nothing to match.
    std::vector<std::string> argv = {"--link",       Port(),  "--sysfs-root", Sysfs(),
                                     "--usb-serial", kSerial, "--usb-vid",    "1a86",
                                     "--usb-pid",    "7523"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_FALSE(TEndToEnd::StartSim("sim", argv).empty());
  }

  std::string Sysfs() const { return PathOf("sys").string(); }

  void StartCli(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TRAVIK_UPDATE_EXE, "--port", Port()};
    argv.insert(argv.end(), args.begin(), args.end());
    TChildProcess::TLaunch launch = Launch("cli", argv);
    launch.env.push_back("TRAVIK_SYSFS_ROOT=" + Sysfs());
    FStarted = TRecordClock::now();
    FCli = std::make_unique<TChildProcess>(launch);
  }

  // Needs StartCli before it, since it dereferences FCli. FStarted is read before the launch and
  // FEnded after the exit, so the times in the record must fall between them.
  int FinishCli() {
    const TProgramRun run = Finish("cli", *FCli, kRunTimeout);
    FEnded = TRecordClock::now();
    return run.status;
  }

  int RunCli(const std::vector<std::string>& args) {
    StartCli(args);
    return FinishCli();
  }

  std::vector<std::string> Err() const { return SplitLines(ReadFileText(PathOf("cli.err"))); }

  // The one line of a record file, parsed.
  TJson OnlyRecord(const fs::path& file) const {
    const std::vector<std::string> lines = SplitLines(ReadFileText(file));
    // EXPECT instead of ASSERT, which cannot be used in a function that returns a value. The empty
    // object returned on a failure keeps the caller's lookups working on a JSON object.
    EXPECT_EQ(lines.size(), 1U) << ReadFileText(file);
    if (lines.size() != 1) return TJson::object();
    TJson doc = TJson::parse(lines[0], nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << lines[0];
    return doc.is_object() ? doc : TJson::object();
  }

  // Start, end and duration of the line lie within the run and agree with each other.
  void ExpectTimes(const TJson& record) const {
    // The 24 characters are a date, a T, a time with milliseconds and a Z: 10 + 1 + 12 + 1. The
    // margin of 1 ms on both sides allows for the clock's finer steps, which the text cannot show.
    const auto within = [&](const TJson& value) {
      const std::string text = Text(value);
      EXPECT_EQ(text.size(), 24U) << text;
      EXPECT_EQ(text.back(), 'Z') << text;
      // ISO 8601 texts of one form compare as their times do.
      EXPECT_LE(IsoUtc(FStarted - 1ms), text);
      EXPECT_GE(IsoUtc(FEnded + 1ms), text);
    };
    within(Member(record, "start"));
    within(Member(record, "end"));
    const TJson& durationMs = Member(record, "duration_ms");
    const std::int64_t duration =
        durationMs.is_number_integer() ? durationMs.get<std::int64_t>() : -1;
    EXPECT_GE(duration, 0);
    // The cast cuts off the fraction, hence the added 1: a run of 1500.9 ms by the test's clock
    // gives 1500, and a recorded 1501 still passes.
    EXPECT_LE(duration,
              std::chrono::duration_cast<std::chrono::milliseconds>(FEnded - FStarted).count() + 1);
  }

  // Checks what does not depend on how the update went, so it serves successes, failures and a
  // cancel alike. Call it after FinishCli, which sets the upper time bound.
  void ExpectCommon(const TJson& record) const {
    ExpectTimes(record);
    EXPECT_EQ(Member(record, "host"), HostName());
    EXPECT_EQ(Member(record, "program"), "travik-update");
    EXPECT_EQ(Member(record, "port"), Port());
    const TJson& usb = Member(record, "usb");
    EXPECT_EQ(Member(usb, "vendor_id"), "1a86");
    EXPECT_EQ(Member(usb, "product_id"), "7523");
    EXPECT_EQ(Member(usb, "serial"), kSerial);
    // The simulator's USB device folder is "1-<its process id>".
    EXPECT_TRUE(std::regex_match(Text(Member(usb, "path")), std::regex("1-[0-9]+")));
    // A version-7 id whose time is the update's start.
    const std::string id = Text(Member(record, "id"));
    // ASSERT, because stoll below throws on text that does not start with a number. The pattern
    // demands 7 as the version digit and 8, 9, a or b as the variant digit.
    ASSERT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    // The first 48 bits of such an id are Unix milliseconds: 8 hex digits, a hyphen at index 8,
    // then 4 more. An id starting 00000000-03e8 gives 0000000003e8, which is 1000 ms, one second
    // after the epoch.
    const std::chrono::milliseconds startMs(
        std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16));
    EXPECT_EQ(IsoUtc(TRecordClock::time_point(startMs)), Text(Member(record, "start")));
  }

  std::unique_ptr<TChildProcess> FCli;
  TRecordClock::time_point FStarted;
  TRecordClock::time_point FEnded;
};

// The built-in image, named by the hash of the HEX file it is built from.
TJson EmbeddedImage() {
  // `file` is null because the image is part of the program; an update from a file has its path
  // there. The hash is computed when the test runs, so no digest has to be kept up to date here.
  return {{"name", "Travik"},
          {"version", "1.06"},
          {"date", EmbeddedImageHeader.orv_date},
          {"file", nullptr},
          {"sha256", Sha256Sum(EmbeddedHexFile())}};
}

TEST_F(RecordEndToEnd, SuccessfulUpdate) {
  StartSim({"--info", "0x0105", "--boot-version", "0"});
  EXPECT_EQ(RunCli({"--yes"}), 0);
  const TJson record = OnlyRecord(DefaultRecord());
  ExpectCommon(record);
  // Compared as a whole, so an extra or missing member fails as well as a wrong value. 0x0105 goes
  // in as hexadecimal text and is expected back as the number 261.
  EXPECT_EQ(Member(record, "logger"), (TJson{{"class", 26151},
                                             {"boot_loader_version", 0},
                                             {"platform", 16},
                                             {"print", 18},
                                             {"info", 0x0105},
                                             {"update_class", 26151},
                                             {"class_after_update", 26151}}));
  EXPECT_EQ(Member(record, "image"), EmbeddedImage());
  EXPECT_EQ(
      Member(record, "outcome"),
      (TJson{{"final_code", 0}, {"error_code", nullptr}, {"text", kSuccess}, {"success", true}}));
  EXPECT_EQ(Member(record, "repeats"), 0);
}

// One way for an update to fail, with the simulator options that cause it and the record expected.
// `status` is the exit status and equals the error_code inside `outcome` in each row of the table;
// `bImage` says whether the record must name the built-in image or hold null.
struct TFailureCase {
  const char* name;
  std::vector<std::string> simArgs;
  std::vector<std::string> cliArgs;
  int status;
  TJson logger;
  bool bImage;
  TJson outcome;
  int repeats;
  friend void PrintTo(const TFailureCase& c, std::ostream* os) { *os << c.name; }
};

class RecordEndToEndFailures : public RecordEndToEnd,
                               public testing::WithParamInterface<TFailureCase> {};

TEST_P(RecordEndToEndFailures, SaysHowItWent) {
  const TFailureCase& c = GetParam();
  StartSim(c.simArgs);
  std::vector<std::string> args{"--yes"};
  args.insert(args.end(), c.cliArgs.begin(), c.cliArgs.end());
  EXPECT_EQ(RunCli(args), c.status);
  const TJson record = OnlyRecord(DefaultRecord());
  ExpectCommon(record);
  EXPECT_EQ(Member(record, "logger"), c.logger);
  EXPECT_EQ(Member(record, "image"), c.bImage ? EmbeddedImage() : TJson());
  EXPECT_EQ(Member(record, "image").is_null(), !c.bImage);
  EXPECT_EQ(Member(record, "outcome"), c.outcome);
  EXPECT_EQ(Member(record, "repeats"), c.repeats);
}

// Stands for a fact the update ended too early to learn. It is distinct from 0, which is a real
// answer: boot_loader_version is 0 in two rows and null in NeverAnswers.
const std::nullptr_t kNull = nullptr;

// The nulls trace how far a run came. NeverAnswers learns nothing; WrongModel learns class 4711
// and boot loader version 0x0102, then stops; ProgrammingErrorEveryTime lacks only the class after
// the update; AnotherClassAfterRestart has all fields, and its 4711 against the update_class 26151
// is the failure. With --max-repeats 1 both repeating cases end at repeats 1, the number their
// text quotes. A braced list of pairs that each begin with a string becomes a JSON object.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordEndToEndFailures,
    testing::Values(TFailureCase{"WrongModel",
                                 {"--firmware-class", "4711", "--boot-version", "0x0102"},
                                 {},
                                 40,
                                 {{"class", 4711},
                                  {"boot_loader_version", 0x0102},
                                  {"platform", kNull},
                                  {"print", kNull},
                                  {"info", kNull},
                                  {"update_class", kNull},
                                  {"class_after_update", kNull}},
                                 false,
                                 {{"final_code", 10},
                                  {"error_code", 40},
                                  {"text",
                                   "Aborted because no update is available for this logger!"},
                                  {"success", false}},
                                 0},
                    TFailureCase{"AnotherClassAfterRestart",
                                 {"--start-in-boot-loader", "--restart-class", "4711"},
                                 {},
                                 45,
                                 {{"class", 51202},
                                  {"boot_loader_version", 0},
                                  {"platform", 16},
                                  {"print", 18},
                                  {"info", 0},
                                  {"update_class", 26151},
                                  {"class_after_update", 4711}},
                                 true,
                                 {{"final_code", 10},
                                  {"error_code", 45},
                                  {"text", "Update was not successfull!"},
                                  {"success", false}},
                                 0},
                    // Repeats used up: the update ends after the last repeat allowed.
                    TFailureCase{"ProgrammingErrorEveryTime",
                                 {"--start-in-boot-loader", "--corrupt-echo-always", "2"},
                                 {"--max-repeats", "1"},
                                 44,
                                 {{"class", 51202},
                                  {"boot_loader_version", 0},
                                  {"platform", 16},
                                  {"print", 18},
                                  {"info", 0},
                                  {"update_class", 26151},
                                  {"class_after_update", kNull}},
                                 true,
                                 {{"final_code", 10},
                                  {"error_code", 44},
                                  {"text", "Aborted because programming error after 1 repeats!"},
                                  {"success", false}},
                                 1},
                    TFailureCase{"NeverAnswers",
                                 {"--never-answer"},
                                 {"--max-repeats", "1"},
                                 30,
                                 {{"class", kNull},
                                  {"boot_loader_version", kNull},
                                  {"platform", kNull},
                                  {"print", kNull},
                                  {"info", kNull},
                                  {"update_class", kNull},
                                  {"class_after_update", kNull}},
                                 false,
                                 {{"final_code", 13},
                                  {"error_code", 30},
                                  {"text", "Aborted because communication error after 1 repeats!"},
                                  {"success", false}},
                                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// SIGTERM during the programming cancels the update: the record says error 20.
TEST_F(RecordEndToEnd, CancelBySignal) {
  // The baud rate paces the exchange, so that the programming lasts long enough for the signal to
  // land in it.
  StartSim({"--start-in-boot-loader", "--baud", "115200"});
  StartCli({"--yes"});
  ASSERT_TRUE(WaitFor(
      [&] {
        // The word before the 5 keeps 15% or 55% from matching. The second condition ends the wait
        // when the program stops by itself, so a failed run shows up in the checks below without
        // using up the timeout.
        return ReadFileText(PathOf("cli.out")).find("Progress 5%") != std::string::npos ||
               !FCli->Running();
      },
      kRunTimeout));
  FCli->Signal(SIGTERM);
  EXPECT_EQ(FinishCli(), 20);
  const TJson record = OnlyRecord(DefaultRecord());
  ExpectCommon(record);
  EXPECT_EQ(Member(Member(record, "logger"), "platform"), 16);
  EXPECT_TRUE(Member(Member(record, "logger"), "class_after_update").is_null());
  EXPECT_EQ(Member(record, "image"), EmbeddedImage());
  EXPECT_EQ(Member(record, "outcome"), (TJson{{"final_code", 10},
                                              {"error_code", 20},
                                              {"text", "Process cancelled!"},
                                              {"success", false}}));
}

TEST_F(RecordEndToEnd, NoRecordWritesNothing) {
  StartSim({"--start-in-boot-loader"});
  EXPECT_EQ(RunCli({"--yes", "--no-record"}), 0);
  // Not even folders may appear: neither the state folder nor .local in the home folder is made.
  EXPECT_FALSE(fs::exists(PathOf("state")));
  EXPECT_FALSE(fs::exists(PathOf("home") / ".local"));
}

// --record names the file (its folders are made); the default file stays untouched. A second
// update appends its own line.
TEST_F(RecordEndToEnd, RecordOptionChoosesTheFile) {
  // A class with no update ends each run with 40, and a refused update still gets its line, so two
  // records can be had without programming anything.
  StartSim({"--firmware-class", "4711"});
  const fs::path file = PathOf("line 3") / "records" / "station.jsonl";
  EXPECT_EQ(RunCli({"--yes", "--record", file.string()}), 40);
  EXPECT_EQ(RunCli({"--yes", "--record", file.string()}), 40);
  EXPECT_FALSE(fs::exists(PathOf("state")));
  const std::vector<std::string> lines = SplitLines(ReadFileText(file));
  EXPECT_EQ(lines.size(), 2U);
  for (const std::string& line : lines) {
    EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << line;
  }
}

// An update file: the record names the file by its full path and the hash of its bytes, with the
// header's version and date.
TEST_F(RecordEndToEnd, UpdateFileIsNamed) {
  SetInternalMode();
  {
    // The inner block closes the stream, so the file is complete on disk before the program reads
    // it and Sha256Sum hashes it.
    std::ofstream out(PathOf("update.txt"));
    out << "bootloader=3\nbootloader version=0\nclass=26151\nversionH=1\nversionL=7\n"
           "platform=16\nprint=18\ndate=01.02.2020 03:04:05\n";
    for (int k = 0; k < 4; ++k) out << EmbeddedImageLines[k] << "\n";
    out << ":00000001FF\n";
  }
  StartSim({"--start-in-boot-loader"});
  EXPECT_EQ(RunCli({"--file", PathOf("update.txt").string(), "f:+"}), 0);
  const TJson record = OnlyRecord(DefaultRecord());
  EXPECT_EQ(Member(record, "image"), (TJson{{"name", "Travik"},
                                            {"version", "1.07"},
                                            {"date", "01.02.2020 03:04:05"},
                                            {"file", PathOf("update.txt").string()},
                                            {"sha256", Sha256Sum(PathOf("update.txt"))}}));
  EXPECT_EQ(Member(Member(record, "outcome"), "text"),
            "Update Travik V1.07 succesfully completed.");
}

// A record that cannot be written is told on stderr; the update's outcome and exit status stay.
TEST_F(RecordEndToEnd, UnwritableRecordChangesNoOutcome) {
  // A plain file where a folder is needed blocks the path even for root, whom missing write
  // permission would not stop.
  std::ofstream(PathOf("blocker")) << "a file, not a folder\n";
  StartSim({"--start-in-boot-loader"});
  EXPECT_EQ(RunCli({"--yes", "--record", (PathOf("blocker") / "updates.jsonl").string()}), 0);
  const std::vector<std::string> err = Err();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), kSuccess);
  const std::string all = ReadFileText(PathOf("cli.err"));
  EXPECT_NE(all.find("travik-update: update record not written: " + PathOf("blocker").string()),
            std::string::npos)
      << all;
}

// The station writes its children's lines from their --json events: the events of a run must give
// what that run writes into its own record.
TEST_F(RecordEndToEnd, JsonEventsGiveTheSameRecord) {
  // One corrupted echo forces one repeat, and info 9 differs from the 0 reported without the
  // option, so both fields carry values worth comparing.
  StartSim({"--corrupt-echo", "1", "--info", "9"});
  EXPECT_EQ(RunCli({"--yes", "--json", "--record", PathOf("own.jsonl").string()}), 0);
  TUpdateRecordBuilder fromEvents;
  // Port, USB identity and start time are handed in by the caller, not taken from the events; the
  // identity is read while the simulator's device tree is still in place.
  fromEvents.Start({"travik-update", Port(), ReadUsbIdentity(Port(), Sysfs()), FStarted});
  for (const std::string& line : SplitLines(ReadFileText(PathOf("cli.out")))) {
    EXPECT_TRUE(fromEvents.OnJsonEvent(line)) << line;
  }
  ASSERT_TRUE(fromEvents.JsonOutcome().has_value());
  fromEvents.Finish(*fromEvents.JsonOutcome(), FEnded);
  const TJson own = OnlyRecord(PathOf("own.jsonl"));
  const TJson built = TJson::parse(fromEvents.ToJsonLine(), nullptr, false);
  ASSERT_TRUE(built.is_object()) << fromEvents.ToJsonLine();
  // id, start, end and duration_ms are left out, because the builder is given times measured by
  // the test and not by the program, and the id carries the start time.
  for (const char* key :
       {"host", "program", "version", "port", "usb", "logger", "image", "outcome", "repeats"}) {
    EXPECT_EQ(Member(own, key), Member(built, key)) << key;
  }
  // Two equal lines could both be wrong, so these checks tie the program's own line to the
  // simulator's options.
  EXPECT_EQ(Member(own, "repeats"), 1) << "the programming error repeated once";
  EXPECT_EQ(Member(Member(own, "logger"), "info"), 9);
}

}  // namespace
