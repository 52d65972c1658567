// travik-update on a line PC under the policy (Station/JobFolder in the system scope's settings,
// moved for the test by TRAVIK_SYSTEM_SETTINGS_DIR), against travik-sim: only the jobs of the
// folder run, with their images inside it; whatever else is refused with status 2 before a byte
// reaches the logger.
#include <gtest/gtest.h>

#include <fstream>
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

// Runs travik-update as a child process against a simulated logger while a settings file restricts
// it to one job folder, then compares exit status, stderr and the simulator's transcript. The
// fixture writes the settings and starts the simulator before each test, so the port is known when
// the arguments are built. One test lets a job of the folder through. The table after it lays out
// files per case, fills placeholder words with the run's real paths and expects a refusal.
constexpr auto kRunTimeout = 60s;
const TBl3FileHeader kHeader{26151, 1, 7, 16, 18, "01.02.2020 03:04:05", 3, 0};

// A job file at `path` for the built-in image (or `image`, approved by its hash).
void WriteJob(const fs::path& path, const std::string& sha256, const std::string& image = "") {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, flushed and closed at the end of this statement, so the program
  // started later reads a complete file. The values go between the quotes unescaped.
  std::ofstream(path, std::ios::binary) << "name = \"Line 3\"\nsha256 = \"" << sha256 << "\"\n"
                                        << (image.empty() ? "" : "image = \"" + image + "\"\n");
}

// An update file of Travik 1.07 at `path`; its SHA-256.
std::string WriteImage(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // Three data records and the end record make a short but well-formed image; a refusal in these
  // tests is then due to where the file lies, not to what is in it.
  WriteUpdateFile(
      path, kHeader,
      {EmbeddedImageLines[0], EmbeddedImageLines[1], EmbeddedImageLines[2], ":00000001FF"});
  return Sha256Sum(path);
}

class CliPolicyEndToEnd : public TEndToEnd {
 protected:
  void SetUp() override {
    // Made even for cases that put no job in it, so that JobNotThere is about a missing job and
    // not about a missing folder.
    fs::create_directories(Jobs());
    fs::create_directories(PathOf("xdg") / "Belvanta");
    std::ofstream(PathOf("xdg") / "Belvanta" / "Orv.conf")
        << "[Station]\nJobFolder=" << Jobs().string() << "\n";
    // Internal mode with f:+ would offer a file chosen by hand; the policy takes that away.
    SetInternalMode();
    FPort =
        StartSim("sim", {"--transcript", PathOf("transcript").string(), "--start-in-boot-loader"});
  }

  fs::path Jobs() const { return PathOf("jobs"); }
  std::string PolicyFile() const { return (PathOf("xdg") / "Belvanta" / "Orv.conf").string(); }

  // Searches the simulator's transcript for a receive entry; a transcript that does not exist
  // counts as nothing received. The simulator is started once per test and the search covers the
  // whole file, so a refusal has to be checked before a run that is meant to reach the logger.
  bool AnythingReceived() const {
    if (!fs::exists(PathOf("transcript"))) return false;
    return ReadFileText(PathOf("transcript")).find(" RX ") != std::string::npos;
  }

  TProgramRun Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {TRAVIK_UPDATE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    TChildProcess::TLaunch launch = Launch("cli", argv);
    launch.env.push_back("TRAVIK_SYSTEM_SETTINGS_DIR=" + PathOf("xdg").string());
    TChildProcess process(launch);
    return Finish("cli", process, kRunTimeout);
  }

  std::string FPort;
};

// A job of the folder by its name, without ".toml": the built-in image is programmed, the record
// names the job file in the folder.
TEST_F(CliPolicyEndToEnd, JobOfTheFolderRuns) {
  WriteJob(Jobs() / "line3.toml", EmbeddedImageSha256);
  const TProgramRun run = Run({"--job", "line3", "--port", FPort, "--yes", "f:+"});
  // A switch on the command line is the policy's to refuse; without it the job runs.
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(AnythingReceived());

  const TProgramRun job = Run({"--job", "line3", "--port", FPort, "--yes"});
  EXPECT_EQ(job.status, 0);
  ASSERT_FALSE(job.err.empty());
  EXPECT_EQ(job.err.back(), "Update Travik V1.06 succesfully completed.");
  const std::vector<std::string> lines = SplitLines(ReadFileText(DefaultRecord()));
  // One line after two runs: the refused one left no record in the default file.
  ASSERT_EQ(lines.size(), 1U);
  const TJson record = TJson::parse(lines[0], nullptr, false);
  EXPECT_EQ(Member(Member(record, "job"), "file"), (Jobs() / "line3.toml").string());
}

// One row of the refusal table. The rows are built before a fixture exists, so paths and port
// cannot be written into them: `prepare` gets the folders as arguments and the rest goes through
// placeholder words. It is a plain function pointer, which a lambda converts to only without
// captures.
struct TPolicyRefusal {
  const char* name;
  // Lays out the files the case needs in the job folder and beside it; returns the arguments after
  // the program, where PORT stands for the logger's port.
  std::vector<std::string> (*prepare)(const fs::path& jobs, const fs::path& out);
  std::string err;  // the first line of stderr after "travik-update: "; JOBS, POLICY, OUT replaced
  friend void PrintTo(const TPolicyRefusal& c, std::ostream* os) { *os << c.name; }
};

class CliPolicyRefusals : public CliPolicyEndToEnd,
                          public testing::WithParamInterface<TPolicyRefusal> {};

// Resumes the search behind the inserted text, so a replacement that contains the word itself is
// not expanded again: "OUT" with "/OUT/x" turns "at OUT" into "at /OUT/x" and stops. `what` must
// not be empty, since an empty word is found at every position and the loop would not end.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Each refusal: status 2, the text naming the policy or the folder, nothing sent.
TEST_P(CliPolicyRefusals, NothingSent) {
  const TPolicyRefusal& c = GetParam();
  // The folder beside Jobs() must keep the name elsewhere: two cases reach it as ../elsewhere.
  std::vector<std::string> args = c.prepare(Jobs(), PathOf("elsewhere"));
  for (std::string& arg : args) arg = Replaced(arg, "PORT", FPort);
  const TProgramRun run = Run(args);
  EXPECT_EQ(run.status, 2);
  // POLICY goes first, and each later call also runs over the text put in before it, so the paths
  // inserted must not contain a placeholder that is still to be replaced.
  std::string err = Replaced(
      c.err, "POLICY", "the line PC's policy (JobFolder in group Station of " + PolicyFile() + ")");
  err = Replaced(err, "JOBS", Jobs().string());
  err = Replaced(err, "OUT", PathOf("elsewhere").string());
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.front(), "travik-update: " + err);
  EXPECT_FALSE(AnythingReceived());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliPolicyRefusals,
    testing::Values(
        TPolicyRefusal{"File",
                       [](const fs::path&, const fs::path& out) -> std::vector<std::string> {
                         const std::string image = (out / "travik.txt").string();
                         WriteImage(image);
                         // Two things here are against the policy, the file and the switch; the
                         // expected text names the file.
                         return {"--port", "PORT", "--file", image, "f:+"};
                       },
                       "--file is refused by POLICY: only the jobs of \"JOBS\" run; nothing was "
                       "sent"},
        TPolicyRefusal{"Switch",
                       [](const fs::path&, const fs::path&) -> std::vector<std::string> {
                         return {"--port", "PORT", "--yes", "mf:+"};
                       },
                       "the switch \"mf:+\" is refused by POLICY: only the jobs of \"JOBS\" run; "
                       "nothing was sent"},
        TPolicyRefusal{"MaxRepeats",
                       [](const fs::path& jobs, const fs::path&) -> std::vector<std::string> {
                         // A job that would run by itself, so the option is what gets refused.
                         WriteJob(jobs / "a.toml", EmbeddedImageSha256);
                         return {"--job", "a", "--port", "PORT", "--max-repeats", "2"};
                       },
                       "--max-repeats is refused by POLICY: only the jobs of \"JOBS\" run; "
                       "nothing was sent"},
        TPolicyRefusal{"NetMargin",
                       [](const fs::path& jobs, const fs::path&) -> std::vector<std::string> {
                         WriteJob(jobs / "a.toml", EmbeddedImageSha256);
                         return {"--job", "a", "--port", "PORT", "--net-margin", "50"};
                       },
                       "--net-margin is refused by POLICY: only the jobs of \"JOBS\" run; "
                       "nothing was sent"},
        TPolicyRefusal{"BuiltInImageWithoutAJob",
                       [](const fs::path&, const fs::path&) -> std::vector<std::string> {
                         return {"--port", "PORT", "--yes"};
                       },
                       "give --job NAME: under POLICY only the jobs of \"JOBS\" run, and the "
                       "built-in image needs a job there too; nothing was sent"},
        TPolicyRefusal{"JobOutsideTheFolder",
                       [](const fs::path&, const fs::path& out) -> std::vector<std::string> {
                         const fs::path job = out / "line3.toml";
                         WriteJob(job, EmbeddedImageSha256);
                         return {"--job", job.string(), "--port", "PORT", "--yes"};
                       },
                       "job file \"OUT/line3.toml\" is not in the job folder \"JOBS\" of POLICY: "
                       "only the jobs there run"},
        TPolicyRefusal{"JobThroughDotDot",
                       [](const fs::path&, const fs::path& out) -> std::vector<std::string> {
                         WriteJob(out / "line3.toml", EmbeddedImageSha256);
                         // Given like a job name, yet it climbs out of the folder and meets an
                         // existing job file. The message repeats the argument as typed, not the
                         // resolved path.
                         return {"--job", "../elsewhere/line3", "--port", "PORT", "--yes"};
                       },
                       "job file \"../elsewhere/line3\" is not in the job folder \"JOBS\" of "
                       "POLICY: only the jobs there run"},
        TPolicyRefusal{"JobNotThere",
                       [](const fs::path&, const fs::path&) -> std::vector<std::string> {
                         return {"--job", "line9", "--port", "PORT", "--yes"};
                       },
                       "no job \"line9\" in the job folder \"JOBS\" of POLICY"},
        TPolicyRefusal{"ImageThroughDotDot",
                       [](const fs::path& jobs, const fs::path& out) -> std::vector<std::string> {
                         const std::string sha256 = WriteImage(out / "travik.txt");
                         // The hash is right and the file exists, so the location alone decides.
                         // The path is relative to the job folder, and the message shows it with
                         // the .. already taken out.
                         WriteJob(jobs / "a.toml", sha256, "../elsewhere/travik.txt");
                         return {"--job", "a", "--port", "PORT"};
                       },
                       "update file \"OUT/travik.txt\" of the job \"Line 3\" lies outside the "
                       "job folder \"JOBS\" of POLICY, at OUT/travik.txt; nothing was sent"},
        TPolicyRefusal{"ImageThroughALink",
                       [](const fs::path& jobs, const fs::path& out) -> std::vector<std::string> {
                         const std::string sha256 = WriteImage(out / "travik.txt");
                         // By its name the image lies in the folder; only following the link shows
                         // the real place. That is why the message gives both, JOBS/travik.txt and
                         // then OUT/travik.txt.
                         fs::create_symlink(out / "travik.txt", jobs / "travik.txt");
                         WriteJob(jobs / "a.toml", sha256, "travik.txt");
                         return {"--job", "a", "--port", "PORT"};
                       },
                       "update file \"JOBS/travik.txt\" of the job \"Line 3\" lies outside the "
                       "job folder \"JOBS\" of POLICY, at OUT/travik.txt; nothing was sent"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
