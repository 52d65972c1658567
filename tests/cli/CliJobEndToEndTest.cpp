// travik-update --job as a production line runs it, against travik-sim: the job's image goes to
// the logger only when its hash is the one the job approves, and the record line names the job.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEnd.h"
#include "tests/support/JsonMembers.h"
#include "tests/support/Sha256Sum.h"
#include "tests/support/UpdateFile.h"

namespace {

using TJson = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRunTimeout = 60s;
const TBl3FileHeader kHeader{26151, 1, 7, 16, 18, "01.02.2020 03:04:05", 3, 0};

class CliJobEndToEnd : public TEndToEnd {
 protected:
  std::string StartSim() {
    return TEndToEnd::StartSim(
        "sim", {"--transcript", PathOf("transcript").string(), "--start-in-boot-loader"});
  }

  // The messages that reached the logger.
  std::vector<std::string> Received() const {
    std::vector<std::string> rx;
    if (!fs::exists(PathOf("transcript"))) return rx;
    for (const auto& line : SplitLines(ReadFileText(PathOf("transcript")))) {
      if (line.find(" RX ") != std::string::npos) rx.push_back(line);
    }
    return rx;
  }

  TProgramRun Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {TRAVIK_UPDATE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    TChildProcess process(Launch("cli", argv));
    return Finish("cli", process, kRunTimeout);
  }

  std::string WriteJob(const std::string& name, const std::string& content) const {
    const fs::path path = PathOf("jobs") / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // The last line of stderr, or "" when there is none.
  static std::string LastErr(const TProgramRun& run) {
    return run.err.empty() ? std::string() : run.err.back();
  }

  // The hash that an engineer takes for the built-in image: the last line of --overview.
  std::string OverviewSha256() const {
    const TProgramRun run = Run({"--overview"});
    EXPECT_EQ(run.status, 0);
    const std::string lead = "SHA-256 of the built-in image: ";
    if (run.out.empty() || run.out.back().rfind(lead, 0) != 0) return std::string();
    return run.out.back().substr(lead.size());
  }

  TJson OnlyRecord() const {
    const std::vector<std::string> lines = SplitLines(ReadFileText(DefaultRecord()));
    EXPECT_EQ(lines.size(), 1U);
    if (lines.size() != 1) return TJson::object();
    const TJson doc = TJson::parse(lines[0], nullptr, false);
    return doc.is_object() ? doc : TJson::object();
  }
};

// A job for the built-in image, with the port it fixes: the logger is updated, and the record line
// names the job by its file and the hash of its bytes.
TEST_F(CliJobEndToEnd, BuiltInImageUpdatedUnderTheJob) {
  const std::string port = StartSim();
  const std::string sha256 = OverviewSha256();
  ASSERT_EQ(sha256.size(), 64U);
  const std::string job =
      WriteJob("line3.toml", "name = \"Line 3: Travik 1.06\"\nsha256 = \"" + sha256 +
                                 "\"\nports = [\"" + port + "\"]\nmax_repeats = 0\n");
  const TProgramRun run = Run({"--job", job, "--yes"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(LastErr(run), "Update Travik V1.06 succesfully completed.");
  const TJson record = OnlyRecord();
  EXPECT_EQ(Member(record, "port"), port);
  EXPECT_EQ(Member(record, "job"),
            (TJson{{"name", "Line 3: Travik 1.06"}, {"file", job}, {"sha256", Sha256Sum(job)}}));
  EXPECT_EQ(Member(Member(record, "image"), "sha256"), sha256);
}

// An update file that passes every line check but is not the file the job approves never reaches
// the logger; the approved one is programmed, without the internal mode.
TEST_F(CliJobEndToEnd, TamperedImageRefusedBeforeAnyByteIsSent) {
  const std::string port = StartSim();
  const std::vector<std::string> lines = {EmbeddedImageLines[0], EmbeddedImageLines[1],
                                          EmbeddedImageLines[2], ":00000001FF"};
  const fs::path image = PathOf("jobs") / "firmware" / "travik-1.07.txt";
  fs::create_directories(image.parent_path());
  WriteUpdateFile(image, kHeader, lines);
  const std::string approved = Sha256Sum(image);
  // Named relative to the job's folder, not to the folder the program runs in.
  const std::string job = WriteJob("line3.toml",
                                   "name = \"Line 3\"\nimage = "
                                   "\"firmware/travik-1.07.txt\"\nsha256 = \"" +
                                       approved + "\"\n");
  std::vector<std::string> tampered = lines;
  tampered[1] = TamperedRecord(lines[1]);
  ASSERT_NE(tampered[1], lines[1]);
  WriteUpdateFile(image, kHeader, tampered);
  const std::string actual = Sha256Sum(image);
  ASSERT_NE(actual, approved);

  TProgramRun run = Run({"--job", job, "--port", port, "--json"});
  EXPECT_EQ(run.status, 2);
  const std::string refusal = "update file \"" + image.string() +
                              "\" does not match the job \"Line 3\": its SHA-256 is " + actual +
                              ", the job approves " + approved + "; nothing was sent";
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.front(), "travik-update: " + refusal);
  ASSERT_FALSE(run.out.empty());
  const TJson outcome = TJson::parse(run.out.back(), nullptr, false);
  EXPECT_EQ(Member(outcome, "info"), refusal);
  EXPECT_EQ(Member(outcome, "exit_status"), 2);
  EXPECT_TRUE(Received().empty());
  EXPECT_FALSE(fs::exists(DefaultRecord())) << "an update that never started writes no line";

  WriteUpdateFile(image, kHeader, lines);
  run = Run({"--job", job, "--port", port});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(LastErr(run), "Update Travik V1.07 succesfully completed.");
  EXPECT_FALSE(Received().empty());
  EXPECT_EQ(Member(Member(OnlyRecord(), "image"), "sha256"), approved);
}

// The job file changed after the station that started this update read it: the job now in the
// file is not the one the station showed and checked, and nothing is sent.
TEST_F(CliJobEndToEnd, JobFileThatIsNotTheStationsIsRefused) {
  const std::string port = StartSim();
  const std::string job = WriteJob(
      "line3.toml", "name = \"Line 3\"\nsha256 = \"" + std::string(EmbeddedImageSha256) + "\"\n");
  const std::string read = std::string(64, 'c');
  const TProgramRun run =
      Run({"--job", job, "--job-sha256", read, "--port", port, "--yes", "--json"});
  EXPECT_EQ(run.status, 2);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.front(), "travik-update: job file \"" + job +
                                 "\" is not the job of the station: its SHA-256 is " +
                                 Sha256Sum(job) + ", the station read " + read +
                                 "; nothing was sent");
  EXPECT_TRUE(Received().empty());

  // The job the station read: its update runs, on the port the station gave.
  const TProgramRun same =
      Run({"--job", job, "--job-sha256", Sha256Sum(job), "--port", port, "--yes"});
  EXPECT_EQ(same.status, 0);
  EXPECT_FALSE(Received().empty());
}

struct TJobRefusal {
  const char* name;
  std::string job;  // after name and sha256
  std::vector<std::string> args;
  std::string err;  // the first line of stderr after "travik-update: "; JOB stands for the path
  friend void PrintTo(const TJobRefusal& c, std::ostream* os) { *os << c.name; }
};

class CliJobRefusals : public CliJobEndToEnd, public testing::WithParamInterface<TJobRefusal> {};

// Refused with status 2 before the port is touched: an option the job fixes given again, and a job
// file that is no job.
TEST_P(CliJobRefusals, NothingSent) {
  const TJobRefusal& c = GetParam();
  const std::string port = StartSim();
  const std::string job = WriteJob(
      "line3.toml", "name = \"Line 3\"\nsha256 = \"" + std::string(64, 'a') + "\"\n" + c.job);
  std::vector<std::string> args = {"--job", job, "--port", port};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const TProgramRun run = Run(args);
  EXPECT_EQ(run.status, 2);
  std::string err = c.err;
  if (const auto at = err.find("JOB"); at != std::string::npos) err.replace(at, 3, job);
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.front(), "travik-update: " + err);
  EXPECT_TRUE(Received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliJobRefusals,
    testing::Values(
        TJobRefusal{"MaxRepeatsTwice",
                    "max_repeats = 3\n",
                    {"--max-repeats", "5"},
                    "--max-repeats is fixed by the job \"JOB\""},
        TJobRefusal{"SwitchesTwice",
                    "switches = []\n",
                    {"mf:+"},
                    "the switch \"mf:+\" is fixed by the job \"JOB\""},
        TJobRefusal{"FileTwice", "", {"--file", "other.txt"}, "--file is fixed by the job \"JOB\""},
        TJobRefusal{
            "PortTwice", "ports = [\"/dev/ttyUSB0\"]\n", {}, "--port is fixed by the job \"JOB\""},
        TJobRefusal{"UnknownKey",
                    "format = true\n",
                    {},
                    "job file \"JOB\", line 3, column 1: unknown key \"format\" (a job has name, "
                    "image, sha256, switches, max_repeats, net_margin, ports, ports_file, watch)"},
        TJobRefusal{"BuiltInImageNotApproved",
                    "",
                    {"--yes"},
                    "the built-in image does not match the job \"Line 3\": its SHA-256 is " +
                        std::string(EmbeddedImageSha256) + ", the job approves " +
                        std::string(64, 'a') + "; nothing was sent"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
