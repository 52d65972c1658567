// travik-update as a user runs it: a child process against the simulated logger travik-sim on a
// pseudo-terminal, with its own settings folder, its output in files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uPosixFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEnd.h"
#include "tests/support/JsonMembers.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Sha256Sum.h"
#include "tests/support/UpdateFile.h"
#include "uVersion.h"
#include "ui/uPortList.h"

namespace {

using TJson = nlohmann::json;

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;
constexpr auto kRunTimeout = 40s;
const std::regex kReportLine(R"(\d\d-\d\d-\d\d -> \S.*)");
const std::string kSuccess = "Update Travik V1.06 succesfully completed.";

using TRun = TProgramRun;

// The last line, or "" when there is none (a program that died before saying anything).
std::string Last(const std::vector<std::string>& lines) {
  return lines.empty() ? std::string() : lines.back();
}

class CliEndToEnd : public TEndToEnd {
 protected:
  void TearDown() override {
    FCli.reset();
    TEndToEnd::TearDown();
  }

  // Starts travik-sim with `args` and returns its port. Unless `bFirmware`, the logger already
  // runs its boot loader: what most tests look at comes after the boot-loader entry.
  std::string StartSim(const std::vector<std::string>& args = {}, bool bFirmware = false) {
    std::vector<std::string> argv = {"--transcript", PathOf("transcript").string()};
    if (!bFirmware) argv.push_back("--start-in-boot-loader");
    argv.insert(argv.end(), args.begin(), args.end());
    return TEndToEnd::StartSim("sim", argv);
  }

  // Messages the logger received (the transcript's RX lines).
  std::vector<std::string> Received() const {
    std::vector<std::string> rx;
    for (const auto& line : SplitLines(ReadFileText(PathOf("transcript")))) {
      if (line.find(" RX ") != std::string::npos) rx.push_back(line);
    }
    return rx;
  }

  void StartCli(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
                std::optional<std::filesystem::path> stdoutPath = {},
                const std::string& controllingTerminal = {}) {
    std::vector<std::string> argv = {TRAVIK_UPDATE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    TChildProcess::TLaunch launch = Launch("cli", argv);
    launch.stdinPath = stdinPath;
    launch.stdoutPath = stdoutPath.value_or(launch.stdoutPath);
    launch.controllingTerminal = controllingTerminal;
    FCli = std::make_unique<TChildProcess>(launch);
  }

  std::string CliOut() const { return ReadFileText(PathOf("cli.out")); }

  TRun FinishCli() { return Finish("cli", *FCli, kRunTimeout); }

  TRun RunCli(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
    StartCli(args, stdinPath);
    return FinishCli();
  }

  static std::vector<std::string> Texts(const std::vector<std::string>& reportLines) {
    std::vector<std::string> texts;
    for (const auto& line : reportLines) {
      EXPECT_TRUE(std::regex_match(line, kReportLine)) << line;
      texts.push_back(line.size() > 12 ? line.substr(12) : std::string());
    }
    return texts;
  }

  static long Count(const std::vector<std::string>& texts, const std::string& text) {
    return std::count(texts.begin(), texts.end(), text);
  }

  static std::string StartLine(const std::string& port) {
    return "Start at serial port \"" + port + "\"";
  }

  // An update file of a few records in image 0 (version 1.07), its lines ended by `eol`.
  std::filesystem::path WriteSmallUpdateFile(const std::string& eol = "\n") const {
    const auto file = PathOf("update.txt");
    std::vector<std::string> lines(EmbeddedImageLines, EmbeddedImageLines + 4);
    lines.push_back(":00000001FF");
    WriteUpdateFile(file, {26151, 1, 7, 16, 18, "01.02.2020 03:04:05", 3, 0}, lines, eol);
    return file;
  }

  // The image of notification 26 in the --json lines `out`; null when there is none or more.
  static TJson ProgrammedImage(const std::vector<std::string>& out) {
    std::vector<TJson> images;
    for (const auto& line : out) {
      const TJson doc = TJson::parse(line, nullptr, false);
      if (doc.is_object() && doc.value("code", -1) == 26) images.push_back(Member(doc, "image"));
    }
    EXPECT_EQ(images.size(), 1u);
    return images.size() == 1 ? images[0] : TJson();
  }

  std::unique_ptr<TChildProcess> FCli;
};

TEST_F(CliEndToEnd, CompleteUpdateReportsEveryStepAndSucceeds) {
  const std::string port = StartSim({}, true);
  const TRun run = RunCli({"--port", port, "--yes"});
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(Last(run.err), kSuccess);

  const auto texts = Texts(run.out);
  ASSERT_GE(texts.size(), 10u);
  EXPECT_EQ(texts.front(), StartLine(port));
  const std::vector<std::string> inOrder = {
      "Class 26151 [Travik]", "Class 51202 [BL3]",
      "Version 0.0",          "Platform 16 [F5328 B]",
      "Print 18 [A9b]",       "Update Travik V1.06, A9b, BL3.0",
      "Progress 1%",          "Vector table is saved.",
      "Progress 98%",         "Vector table is programmed.",
      "Class 26151 [Travik]", kSuccess};
  auto at = texts.begin();
  for (const auto& text : inOrder) {
    at = std::find(at, texts.end(), text);
    ASSERT_NE(at, texts.end()) << "missing or out of order: " << text;
    ++at;
  }
  EXPECT_EQ(Last(texts), kSuccess);
  EXPECT_EQ(Count(texts, StartLine(port)), 1);
}

TEST_F(CliEndToEnd, JsonCarriesEveryNotificationAndTheOutcomeLast) {
  const std::string port = StartSim();
  const TRun run = RunCli({"--port", port, "--yes", "--json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Last(run.err), kSuccess);

  std::vector<TJson> objects;
  for (const auto& line : run.out) {
    TJson doc = TJson::parse(line, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << line;
    ASSERT_TRUE(doc.is_object()) << line;
    objects.push_back(std::move(doc));
  }
  ASSERT_GE(objects.size(), 3u);
  EXPECT_EQ(Member(objects.front(), "type"), "start");
  int rates = 0;
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    const TJson& o = objects[i];
    const std::string line = o.dump();
    ASSERT_EQ(Member(o, "type"), "notification");
    ASSERT_TRUE(Member(o, "code").is_number());
    if (Member(o, "code") != 1) continue;
    EXPECT_EQ(Member(o, "percent"), Member(o, "value"));
    EXPECT_EQ(Member(o, "report"), "Progress " + Member(o, "value").dump() + "%");
    EXPECT_GE(Whole(Member(o, "elapsed_ms")), 0);
    // Null, like the rate, only while no time has passed since programming began.
    const TJson& remaining = Member(o, "remaining_ms");
    EXPECT_TRUE(remaining.is_null() || Whole(remaining) >= 0) << line;
    const TJson& rate = Member(o, "payload_bytes_per_s");
    EXPECT_TRUE(rate.is_null() || (rate.is_number() && rate.get<double>() > 0.0)) << line;
    rates += rate.is_null() ? 0 : 1;
  }
  EXPECT_GT(rates, 0);
  // Programming begins with the built-in image, named by the hash of its HEX file.
  EXPECT_EQ(ProgrammedImage(run.out), (TJson{{"name", "Travik"},
                                             {"version", "1.06"},
                                             {"date", EmbeddedImageHeader.orv_date},
                                             {"file", nullptr},
                                             {"sha256", Sha256Sum(EmbeddedHexFile())}}));
  const TJson& last = objects[objects.size() - 2];
  EXPECT_EQ(Member(last, "code"), 0);
  EXPECT_EQ(Member(last, "report"), kSuccess);

  const TJson& outcome = objects.back();
  EXPECT_EQ(Member(outcome, "type"), "outcome");
  EXPECT_EQ(Member(outcome, "final_code"), 0);
  EXPECT_TRUE(Member(outcome, "error_code").is_null());
  EXPECT_EQ(Member(outcome, "info"), kSuccess);
  EXPECT_EQ(Member(outcome, "exit_status"), 0);
}

TEST_F(CliEndToEnd, ReadInfoEndsWithItsOutcomeAndExitsZero) {
  SetInternalMode();
  const std::string port = StartSim({"--info", "4711"});
  const TRun run = RunCli({"--port", port, "--read-info"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Last(run.err), "Only read update info!");
  const auto texts = Texts(run.out);
  EXPECT_EQ(Count(texts, "Info 4711"), 1);
  EXPECT_EQ(Count(texts, "Update Travik V1.06, A9b, BL3.0"), 0) << "nothing is programmed";
}

// An update file of a few records in image 0, only in internal mode with f:+.
TEST_F(CliEndToEnd, UpdateFileInFileMode) {
  SetInternalMode();
  const auto file = WriteSmallUpdateFile();
  const std::string port = StartSim();
  const TRun run = RunCli({"--port", port, "--file", file.string(), "F:+"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Last(run.err), "Update Travik V1.07 succesfully completed.");
  EXPECT_EQ(Count(Texts(run.out), "Update Travik V1.07, A9b, BL3.0"), 1);
}

// --json names the update file by its full path and the hash of its bytes as they are on the disk,
// whatever ends its lines: what `sha256sum` gives for the file.
TEST_F(CliEndToEnd, JsonNamesTheUpdateFileByItsSha256) {
  SetInternalMode();
  for (const std::string eol : {"\n", "\r\n"}) {
    const auto file = WriteSmallUpdateFile(eol);
    const std::string port = StartSim();
    const TRun run = RunCli({"--port", port, "--file", file.string(), "f:+", "--json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ProgrammedImage(run.out), (TJson{{"name", "Travik"},
                                               {"version", "1.07"},
                                               {"date", "01.02.2020 03:04:05"},
                                               {"file", file.string()},
                                               {"sha256", Sha256Sum(file)}}));
  }
}

// A reader of stdout that goes away (a pipe into `head`, say) must not end the update half-way.
TEST_F(CliEndToEnd, UpdateGoesOnWhenStdoutHasNoReader) {
  SetInternalMode();
  const std::string port = StartSim();
  std::array<int, 2> fds{};
  ASSERT_EQ(pipe(fds.data()), 0);
  close(fds[0]);
  StartCli({"--port", port, "--read-info"}, "/dev/null", "/dev/fd/" + std::to_string(fds[1]));
  close(fds[1]);
  const TRun run = FinishCli();
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(Last(run.err), "Only read update info!");
}

struct TErrorCase {
  const char* name;
  std::vector<std::string> simArgs;
  int status;
  const char* info;
  friend void PrintTo(const TErrorCase& c, std::ostream* os) { *os << c.name; }
};

class CliEndToEndErrors : public CliEndToEnd, public testing::WithParamInterface<TErrorCase> {};

// One error of each kind: the exit status is the error code and the Information text comes last.
TEST_P(CliEndToEndErrors, ExitWithTheErrorCode) {
  const TErrorCase& c = GetParam();
  const std::string port = StartSim(c.simArgs);
  const TRun run = RunCli({"--port", port, "--yes"});
  EXPECT_EQ(run.status, c.status);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(Last(run.err), c.info);
  EXPECT_EQ(Last(Texts(run.out)), c.info);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliEndToEndErrors,
    testing::Values(
        TErrorCase{"Refused", {"--refuse", "all"}, 41, "Aborted because the logger is not ready!"},
        TErrorCase{"NoImage",
                   {"--platform", "17"},
                   47,
                   "There is no update available or the logger has another update ID!"},
        TErrorCase{"OtherClassAfterRestart",
                   {"--restart-class", "26152"},
                   45,
                   "Update was not successfull!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliEndToEnd, PortThatCannotBeOpenedGivesTheCauseBeforeTheText) {
  const std::string port = (FTemp.Path() / "no-such-tty").string();
  const TRun run = RunCli({"--port", port, "--yes"});
  EXPECT_EQ(run.status, 10);
  ASSERT_GE(run.err.size(), 2u);
  const std::string info = "Aborted because serial port \"" + port + "\" is not ready!";
  EXPECT_EQ(Last(run.err), info);
  EXPECT_FALSE(run.err[run.err.size() - 2].empty()) << "the system's reason";
  EXPECT_EQ(Texts(run.out), (std::vector<std::string>{StartLine(port), info}));
}

// Another program holds the logger's port open without any lock: refused before a byte is sent,
// and the reason names the holder.
TEST_F(CliEndToEnd, PortHeldByAnotherProgramIsRefusedNamingIt) {
  const std::string port = StartSim();
  TChildProcess holder(HoldOpen(port));
  const TRun run = RunCli({"--port", port, "--yes"});
  EXPECT_EQ(run.status, 10);
  ASSERT_GE(run.err.size(), 2u);
  EXPECT_EQ(run.err[run.err.size() - 2],
            port + ": held by sleep, process " + std::to_string(holder.Pid()));
  EXPECT_EQ(Last(run.err), "Aborted because serial port \"" + port + "\" is not ready!");
  EXPECT_TRUE(Received().empty());
}

struct TUsageCase {
  const char* name;
  bool bInternal;
  std::vector<std::string> args;  // after --port
  friend void PrintTo(const TUsageCase& c, std::ostream* os) { *os << c.name; }
};

class CliEndToEndUsage : public CliEndToEnd, public testing::WithParamInterface<TUsageCase> {};

// The gates of the operator mode and the confirmation: exit 2 and not a byte to the logger.
TEST_P(CliEndToEndUsage, RefusesAndSendsNothing) {
  const TUsageCase& c = GetParam();
  if (c.bInternal) SetInternalMode();
  const std::string port = StartSim();
  std::vector<std::string> args = {"--port", port};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const TRun run = RunCli(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.out.empty());
  EXPECT_FALSE(run.err.empty());
  EXPECT_TRUE(Received().empty()) << Received().front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliEndToEndUsage,
    testing::Values(TUsageCase{"FileInOperatorMode", false, {"--file", "x.txt", "f:+", "--yes"}},
                    TUsageCase{"FileWithoutFileSwitch", true, {"--file", "x.txt"}},
                    TUsageCase{"FileThatCannotBeRead", true, {"--file", "x.txt", "f:+"}},
                    TUsageCase{"ReadInfoInOperatorMode", false, {"--read-info", "--yes"}},
                    TUsageCase{"NoAnswerInOperatorMode", false, {}},
                    TUsageCase{"NoAnswerToTheFormatQuestion", true, {"mf:+"}},
                    TUsageCase{"UnknownArgument", true, {"--yes", "format"}},
                    // An unset shell variable must not fall back to the built-in image.
                    TUsageCase{"EmptyFileName", true, {"--file", "", "f:+"}},
                    TUsageCase{"BadRepeatCount", true, {"--max-repeats", "many"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TAnswerCase {
  const char* name;
  const char* answer;
  int status;
  friend void PrintTo(const TAnswerCase& c, std::ostream* os) { *os << c.name; }
};

class CliEndToEndAnswer : public CliEndToEnd, public testing::WithParamInterface<TAnswerCase> {};

// On a terminal the operator mode's question is asked; only Yes lets the update start.
TEST_P(CliEndToEndAnswer, QuestionOnTheTerminal) {
  const TAnswerCase& c = GetParam();
  const std::string port = StartSim({"--refuse", "all"});
  PtyPair terminal;
  StartCli({"--port", port}, terminal.SlavePath());
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFileText(PathOf("cli.err"))
                   .find(
                       "Do you save your measurements ?\nDo you really continue "
                       "without saving ?") != std::string::npos;
      },
      kStartTimeout));
  EXPECT_TRUE(Received().empty()) << "nothing before the answer";
  ASSERT_TRUE(terminal.Write(std::string(c.answer) + "\n"));
  const TRun run = FinishCli();
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(Received().empty(), c.status == 2);
}

INSTANTIATE_TEST_SUITE_P(Table, CliEndToEndAnswer,
                         testing::Values(TAnswerCase{"No", "n", 2}, TAnswerCase{"Empty", "", 2},
                                         TAnswerCase{"Yes", "y", 41},
                                         TAnswerCase{"YesInWords", "Yes", 41}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TRepeatCase {
  const char* name;
  std::vector<std::string> simArgs;
  int iMaxRepeats;
  int status;
  const char* info;
  const char* repeatText;
  friend void PrintTo(const TRepeatCase& c, std::ostream* os) { *os << c.name; }
};

class CliEndToEndRepeats : public CliEndToEnd, public testing::WithParamInterface<TRepeatCase> {};

// --max-repeats N: N repeats happen, the one more that would exceed N does not.
TEST_P(CliEndToEndRepeats, BoundedByMaxRepeats) {
  const TRepeatCase& c = GetParam();
  const std::string port = StartSim(c.simArgs);
  const TRun run =
      RunCli({"--port", port, "--yes", "--max-repeats", std::to_string(c.iMaxRepeats)});
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(Last(run.err), c.info);
  const auto texts = Texts(run.out);
  EXPECT_EQ(Count(texts, StartLine(port)), c.iMaxRepeats + 1);
  EXPECT_EQ(Count(texts, c.repeatText), c.iMaxRepeats + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliEndToEndRepeats,
    testing::Values(TRepeatCase{"CommunicationNone",
                                {"--never-answer"},
                                0,
                                30,
                                "Aborted because communication error after 0 repeats!",
                                "Repeat update because communication error!"},
                    TRepeatCase{"CommunicationOnce",
                                {"--never-answer"},
                                1,
                                30,
                                "Aborted because communication error after 1 repeats!",
                                "Repeat update because communication error!"},
                    TRepeatCase{"ProgrammingTwice",
                                {"--corrupt-echo-always", "2"},
                                2,
                                44,
                                "Aborted because programming error after 2 repeats!",
                                "Repeat because programming error!"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without --max-repeats a programming error repeats at once, as in the desktop program.
TEST_F(CliEndToEnd, ProgrammingErrorRepeatsAtOnceUntilSuccess) {
  const std::string port = StartSim({"--corrupt-echo", "3"});
  const TRun run = RunCli({"--port", port, "--yes"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Last(run.err), kSuccess);
  const auto texts = Texts(run.out);
  EXPECT_EQ(Count(texts, "Aborted because programming error at line 3 !"), 1);
  EXPECT_EQ(Count(texts, "Repeat because programming error!"), 1);
  EXPECT_EQ(Count(texts, StartLine(port)), 2);
}

struct TSignalCase {
  const char* name;
  int sig;
  std::vector<std::string> simArgs;
  const char* waitFor;  // report text after which the signal comes
  int starts;
  friend void PrintTo(const TSignalCase& c, std::ostream* os) { *os << c.name; }
};

class CliEndToEndSignal : public CliEndToEnd, public testing::WithParamInterface<TSignalCase> {};

// SIGINT, SIGTERM and SIGHUP cancel the run: error 20, exit status 20, the port given back.
TEST_P(CliEndToEndSignal, CancelsTheRun) {
  const TSignalCase& c = GetParam();
  const std::string port = StartSim(c.simArgs);
  StartCli({"--port", port, "--yes"});
  WaitFor([&] { return CliOut().find(c.waitFor) != std::string::npos || !FCli->Running(); },
          kRunTimeout);
  ASSERT_NE(CliOut().find(c.waitFor), std::string::npos) << CliOut();
  FCli->Signal(c.sig);
  const TRun run = FinishCli();
  EXPECT_EQ(run.status, 20);
  EXPECT_EQ(Last(run.err), "Process cancelled!");
  const auto texts = Texts(run.out);
  EXPECT_EQ(Last(texts), "Process cancelled!");
  EXPECT_EQ(Count(texts, StartLine(port)), c.starts);
  EXPECT_EQ(Count(texts, "Update Travik V1.06 succesfully completed."), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliEndToEndSignal,
    testing::Values(
        TSignalCase{"InterruptWhileProgramming", SIGINT, {"--baud", "115200"}, "Progress 5%", 1},
        TSignalCase{"TerminateWhileProgramming", SIGTERM, {"--baud", "115200"}, "Progress 5%", 1},
        // The terminal closed.
        TSignalCase{"HangUpWhileProgramming", SIGHUP, {"--baud", "115200"}, "Progress 5%", 1},
        // During the pause before a repeat: the cancel reaches the new attempt.
        TSignalCase{"InterruptBeforeRepeat",
                    SIGINT,
                    {"--never-answer"},
                    "Repeat update because communication error!",
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

// --cancel-on-eof: the program that started the update closes its end of the stdin pipe (or goes
// away): the update is cancelled as by Ctrl-C and recorded. Standard input that is no pipe is left
// alone, and the update runs to its end.
TEST_F(CliEndToEnd, EndOfThePipeOnStdinCancelsTheRun) {
  const std::string port = StartSim({"--baud", "115200"});
  const auto fifo = PathOf("stdin");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Our end: a writer, so that the child's open of the reading end does not wait.
  TPosixFd writer(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer.Valid());
  StartCli({"--port", port, "--yes", "--cancel-on-eof"}, fifo.string());
  ASSERT_TRUE(
      WaitFor([&] { return CliOut().find("Progress 5%") != std::string::npos; }, kRunTimeout))
      << CliOut();
  ASSERT_EQ(write(writer.Get(), "x\n", 2), 2) << "what comes on the pipe is not its end";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(FCli->Running());
  writer.Reset();
  const TRun cancelled = FinishCli();
  EXPECT_EQ(cancelled.status, 20);
  EXPECT_EQ(Last(cancelled.err), "Process cancelled!");
  const auto lines = SplitLines(ReadFileText(DefaultRecord()));
  ASSERT_EQ(lines.size(), 1u);
  const TJson outcome = Member(TJson::parse(lines[0]), "outcome");
  EXPECT_EQ(Member(outcome, "error_code"), 20);

  const TRun whole = RunCli({"--port", port, "--yes", "--cancel-on-eof"}, "/dev/null");
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(Last(whole.err), "Update Travik V1.06 succesfully completed.");
}

TEST_F(CliEndToEnd, OverviewListsTheEmbeddedImage) {
  const TRun run = RunCli({"--overview"});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.out.size(), 5u);
  const std::regex header(R"(Firmware +Version +Platform +Print +Date +BL)");
  const std::regex row(R"(Travik +1\.06 +F5328 B +A9b +28\.03\.2019 14:07:58 +3\.0)");
  EXPECT_TRUE(std::regex_match(run.out[0], header)) << run.out[0];
  EXPECT_TRUE(std::regex_match(run.out[1], std::regex("[- ]+"))) << run.out[1];
  EXPECT_TRUE(std::regex_match(run.out[2], row)) << run.out[2];
  // The columns line up: each starts at the same place in every line.
  EXPECT_EQ(run.out[0].find("Version"), run.out[2].find("1.06"));
  EXPECT_EQ(run.out[0].find("BL"), run.out[2].find("3.0"));
  // Below the table, after a blank line: the hash to check the HEX file against.
  EXPECT_EQ(run.out[3], "");
  EXPECT_EQ(run.out[4], "SHA-256 of the built-in image: " + Sha256Sum(EmbeddedHexFile()));
}

TEST_F(CliEndToEnd, ListPortsPrintsTheSerialPorts) {
  const TRun run = RunCli({"--list-ports"});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> ports;
  GetSerialPorts(ports);
  EXPECT_EQ(run.out, ports);
  // None: said on stderr, with where a logger appears; stdout stays empty for scripts.
  EXPECT_EQ(run.err.empty(), !ports.empty());
  if (ports.empty()) {
    ASSERT_EQ(run.err.size(), 1u);
    EXPECT_NE(run.err[0].find("no serial port found"), std::string::npos) << run.err[0];
    EXPECT_NE(run.err[0].find("/dev/ttyACM"), std::string::npos) << run.err[0];
  }
}

// The port list is read from the device tree that TRAVIK_SYSFS_ROOT names, as the record's USB
// identity is: a simulated USB logger shows up there and nowhere else.
TEST_F(CliEndToEnd, ListPortsReadsTheDeviceTreeThatTheEnvironmentNames) {
  const std::string link = PathOf("ttyACM5").string();
  StartSim({"--link", link, "--sysfs-root", PathOf("sys").string()});
  TChildProcess::TLaunch launch = Launch("cli", {TRAVIK_UPDATE_EXE, "--list-ports"});
  launch.env.push_back("TRAVIK_SYSFS_ROOT=" + PathOf("sys").string());
  TChildProcess cli(launch);
  const TRun run = Finish("cli", cli, kRunTimeout);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::vector<std::string>{"/dev/ttyACM5"});
  EXPECT_TRUE(run.err.empty());
}

TEST_F(CliEndToEnd, VersionAndHelpNameTheProgram) {
  TRun run = RunCli({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::vector<std::string>{std::string("travik-update ") + TRAVIK_VERSION});
  run = RunCli({"--help"});
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out[0].rfind("Usage: travik-update --port NAME", 0), 0u) << run.out[0];
  EXPECT_EQ(CliOut().find(TRAVIK_UPDATE_EXE), std::string::npos) << "not the path started from";
}

struct TJsonRefusalCase {
  const char* name;
  bool bInternal;
  bool bPort;
  std::vector<std::string> args;
  const char* infoPart;
  friend void PrintTo(const TJsonRefusalCase& c, std::ostream* os) { *os << c.name; }
};

class CliEndToEndJsonRefusal : public CliEndToEnd,
                               public testing::WithParamInterface<TJsonRefusalCase> {};

// With --json a refusal before the run, too, ends with the outcome object: status 2 and why.
TEST_P(CliEndToEndJsonRefusal, EndsWithTheOutcomeObject) {
  const TJsonRefusalCase& c = GetParam();
  if (c.bInternal) SetInternalMode();
  std::vector<std::string> args = {"--json"};
  if (c.bPort) args.insert(args.end(), {"--port", StartSim()});
  args.insert(args.end(), c.args.begin(), c.args.end());
  const TRun run = RunCli(args);
  EXPECT_EQ(run.status, 2);
  ASSERT_FALSE(run.out.empty()) << Last(run.err);
  const TJson outcome = TJson::parse(run.out.back(), nullptr, false);
  EXPECT_EQ(Member(outcome, "type"), "outcome") << run.out.back();
  EXPECT_EQ(Member(outcome, "exit_status"), 2);
  EXPECT_TRUE(Member(outcome, "final_code").is_null());
  EXPECT_NE(Text(Member(outcome, "info")).find(c.infoPart), std::string::npos) << run.out.back();
  if (c.bPort) {
    EXPECT_TRUE(Received().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliEndToEndJsonRefusal,
    testing::Values(
        TJsonRefusalCase{"UsageError", false, false, {"--port"}, "--port"},
        TJsonRefusalCase{"UnknownOption", false, true, {"--yes", "--force"}, "force"},
        TJsonRefusalCase{"NoConfirmation", false, true, {}, "must be confirmed"},
        TJsonRefusalCase{
            "UpdateFileMissing", true, true, {"--file", "gone.txt", "f:+"}, "Cannot open"},
        TJsonRefusalCase{"FileOutsideFileMode", true, true, {"--file", "x.txt"}, "f:+"}),
    [](const auto& info) { return std::string(info.param.name); });

// The question goes to the controlling terminal, so it is seen when stderr goes to a file.
TEST_F(CliEndToEnd, QuestionOnTheControllingTerminalWhenStderrIsAFile) {
  const std::string port = StartSim({"--refuse", "all"});
  PtyPair terminal;
  StartCli({"--port", port}, "/dev/null", {}, terminal.SlavePath());
  std::string shown;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto bytes = terminal.Read(256, std::chrono::milliseconds(50));
        shown.append(bytes.begin(), bytes.end());
        return shown.find("Do you really continue without saving ? (Yes/No) ") != std::string::npos;
      },
      kStartTimeout))
      << shown;
  EXPECT_NE(shown.find("Confirm"), std::string::npos) << shown;
  EXPECT_TRUE(Received().empty()) << "nothing before the answer";
  ASSERT_TRUE(terminal.Write("y\n"));
  const TRun run = FinishCli();
  EXPECT_EQ(run.status, 41);
  EXPECT_EQ(ReadFileText(PathOf("cli.err")).find("Do you"), std::string::npos)
      << "the question is not in the file";
}

// A file name is bytes: a name that is not UTF-8 opens, and the message shows it readably.
TEST_F(CliEndToEnd, UpdateFileWhoseNameIsNotUtf8) {
  SetInternalMode();
  const std::string file = PathOf("upd\xE4te.txt").string();
  {
    std::ofstream out(file);
    out << "bootloader=3\nbootloader version=0\nclass=26151\nversionH=1\nversionL=7\n"
           "platform=16\nprint=18\ndate=x\n"
        << EmbeddedImageLines[0] << "\n:00000001FF\n";
  }
  const std::string port = StartSim();
  TRun run = RunCli({"--port", port, "--file", file, "f:+"});
  EXPECT_EQ(run.status, 0) << Last(run.err);
  EXPECT_EQ(Last(run.err), "Update Travik V1.07 succesfully completed.");

  run = RunCli({"--port", port, "--file", PathOf("gon\xE9.txt").string(), "f:+"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(Last(run.err).find("gon\\xE9.txt\""), std::string::npos) << Last(run.err);
}

}  // namespace
