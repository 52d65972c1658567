// What a station program makes of its command line before any logger is touched, under a
// production job: the job read and its settings taken, an option it fixes given again refused, the
// image refused unless it is the one the job approves, and what each child is then told.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "station/uStationEngine.h"
#include "station/uStationOptions.h"
#include "station/uStationSetup.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sha256Sum.h"
#include "tests/support/UpdateFile.h"
#include "ui/uArguments.h"

namespace {

namespace fs = std::filesystem;

const TBl3FileHeader kHeader{26151, 1, 7, 16, 18, "01.02.2020 03:04:05", 3, 0};

class StationSetup : public testing::Test {
 protected:
  // A job file in this test's folder: its name and hash lines, then `rest`.
  std::string WriteJob(const std::string& sha256, const std::string& rest = "") const {
    const fs::path path = FDir.Path() / "jobs" / "line3.toml";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "name = \"Line 3\"\nsha256 = \"" << sha256 << "\"\n"
                                          << rest;
    return path.string();
  }

  // An update file of Travik 1.07 beside the job; `bTampered`: one data byte of one record changed
  // and its checksum mended.
  fs::path WriteImage(bool bTampered = false) const {
    const fs::path path = FDir.Path() / "jobs" / "travik-1.07.txt";
    fs::create_directories(path.parent_path());
    std::vector<std::string> lines = {EmbeddedImageLines[0], EmbeddedImageLines[1],
                                      EmbeddedImageLines[2], ":00000001FF"};
    if (bTampered) lines[1] = TamperedRecord(lines[1]);
    WriteUpdateFile(path, kHeader, lines);
    return path;
  }

  static TStationSetupResult Make(std::vector<std::string> words) {
    words.insert(words.begin(), "travik-station");
    words.push_back("--no-record");
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    const TStationParse parse =
        ParseStationArguments(ArgumentsFromBytes(int(argv.size()), argv.data()));
    if (!parse.options) return {std::nullopt, "usage: " + parse.sError, 2};
    return MakeStationSetup(*parse.options);
  }

  TTempDir FDir;
};

struct TFixedCase {
  const char* name;
  std::string job;  // after name and sha256
  std::vector<std::string> args;
  std::string error;  // JOB stands for the job file's path
  friend void PrintTo(const TFixedCase& c, std::ostream* os) { *os << c.name; }
};

class StationSetupFixed : public StationSetup, public testing::WithParamInterface<TFixedCase> {};

// What the job fixes, given on the command line as well: a usage error naming both, before the
// image or any port is looked at.
TEST_P(StationSetupFixed, GivenTwiceIsAUsageErrorNamingBoth) {
  const TFixedCase& c = GetParam();
  const std::string job = WriteJob(EmbeddedImageSha256, c.job);
  std::vector<std::string> args = {"--job", job};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const TStationSetupResult made = Make(args);
  EXPECT_FALSE(made.setup.has_value());
  EXPECT_EQ(made.iStatus, 2);
  std::string error = c.error;
  if (const auto at = error.find("JOB"); at != std::string::npos) error.replace(at, 3, job);
  EXPECT_EQ(made.sError, error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StationSetupFixed,
    testing::Values(
        TFixedCase{
            "File", "", {"--port", "p", "--file", "u.txt"}, "--file is fixed by the job \"JOB\""},
        TFixedCase{"Switches",
                   "switches = [\"mf:+\"]\n",
                   {"--port", "p", "cc:-"},
                   "the switch \"cc:-\" is fixed by the job \"JOB\""},
        TFixedCase{"MaxRepeats",
                   "max_repeats = 1\n",
                   {"--port", "p", "--max-repeats", "5"},
                   "--max-repeats is fixed by the job \"JOB\""},
        TFixedCase{"NetMargin",
                   "net_margin = 100\n",
                   {"--port", "p", "--net-margin", "50"},
                   "--net-margin is fixed by the job \"JOB\""},
        TFixedCase{"Port",
                   "ports = [\"/dev/ttyUSB0\"]\n",
                   {"--port", "p"},
                   "--port is fixed by the job \"JOB\""},
        TFixedCase{"AllAgainstPortsFile",
                   "ports_file = \"ports.txt\"\n",
                   {"--all"},
                   "--all is fixed by the job \"JOB\""},
        TFixedCase{"Watch", "watch = true\n", {"--watch"}, "--watch is fixed by the job \"JOB\""},
        TFixedCase{"WatchDirWithoutAWatch",
                   "",
                   {"--port", "p", "--watch-dir", "/dev"},
                   "--watch-dir needs --watch"},
        TFixedCase{"NotAJob",
                   "format = true\n",
                   {"--port", "p"},
                   "job file \"JOB\", line 3, column 1: unknown key \"format\" (a job has name, "
                   "image, sha256, switches, max_repeats, net_margin, ports, ports_file, watch)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The image the station would start with is not the one the job approves: refused with both hashes,
// status 2, no set-up.
TEST_F(StationSetup, ImageThatIsNotTheJobsIsRefused) {
  const std::string other(64, 'a');
  TStationSetupResult made = Make({"--job", WriteJob(other), "--port", "p"});
  EXPECT_FALSE(made.setup.has_value());
  EXPECT_EQ(made.iStatus, 2);
  EXPECT_EQ(made.sError, "the built-in image does not match the job \"Line 3\": its SHA-256 is " +
                             std::string(EmbeddedImageSha256) + ", the job approves " + other);

  const std::string approved = Sha256Sum(WriteImage());
  const fs::path image = WriteImage(true);
  const std::string actual = Sha256Sum(image);
  ASSERT_NE(actual, approved);
  made = Make({"--job", WriteJob(approved, "image = \"travik-1.07.txt\"\n"), "--port", "p"});
  EXPECT_FALSE(made.setup.has_value());
  EXPECT_EQ(made.iStatus, 2);
  EXPECT_EQ(made.sError, "update file \"" + image.string() +
                             "\" does not match the job \"Line 3\": its SHA-256 is " + actual +
                             ", the job approves " + approved);
}

// Every setting the job fixes is taken, the image needs no internal mode, and each child gets the
// job in place of the file and of what the job fixes.
TEST_F(StationSetup, JobsSettingsAreTakenAndTheChildrenGetTheJob) {
  const std::string approved = Sha256Sum(WriteImage());
  const std::string job = WriteJob(approved,
                                   "image = \"travik-1.07.txt\"\nswitches = [\"mf:+\"]\n"
                                   "max_repeats = 1\nnet_margin = 250\n"
                                   "ports = [\"/dev/ttyUSB0\", \"rfc2217://bench-7:4001\"]\n");
  const TStationSetupResult made = Make({"--job", job, "--yes"});
  ASSERT_TRUE(made.setup.has_value()) << made.sError;
  const TStationSetup& setup = *made.setup;
  ASSERT_TRUE(setup.job.has_value());
  EXPECT_EQ(setup.job->sName, "Line 3");
  EXPECT_EQ(setup.job->sSha256, Sha256Sum(job));
  EXPECT_EQ(setup.sJobImageVersion, "1.07");
  EXPECT_EQ(setup.options.mode, TStationMode::kPorts);
  EXPECT_EQ(setup.ports, (std::vector<std::string>{"/dev/ttyUSB0", "rfc2217://bench-7:4001"}));
  EXPECT_EQ(setup.options.sFile, (FDir.Path() / "jobs" / "travik-1.07.txt").string());
  EXPECT_EQ(setup.options.params, (std::vector<std::string>{"travik-station", "mf:+"}));
  EXPECT_EQ(setup.options.iMaxRepeats, 1);
  EXPECT_EQ(setup.options.iNetMarginMs, 250);

  std::vector<std::string> args = ChildArguments(setup, "/dev/ttyUSB0");
  const auto after = [&](const std::string& option) -> std::optional<std::string> {
    const auto at = std::find(args.begin(), args.end(), option);
    if (at == args.end() || at + 1 == args.end()) return std::nullopt;
    return *(at + 1);
  };
  EXPECT_EQ(after("--job"), setup.job->sPath);
  EXPECT_EQ(after("--job-sha256"), Sha256Sum(job));
  EXPECT_EQ(after("--port"), "/dev/ttyUSB0");
  // What the child takes from the job it reads itself: given again, it would refuse the job.
  for (const char* fixed : {"--file", "--max-repeats", "--net-margin", "mf:+"}) {
    EXPECT_EQ(std::find(args.begin(), args.end(), fixed), args.end()) << fixed;
  }

  // What the job leaves open stays the command line's and reaches the child.
  const TStationSetupResult open = Make({"--job", WriteJob(EmbeddedImageSha256), "--port", "p",
                                         "--max-repeats", "4", "--net-margin", "50", "mf:+"});
  ASSERT_TRUE(open.setup.has_value()) << open.sError;
  EXPECT_FALSE(open.setup->options.sFile.has_value());
  EXPECT_EQ(open.setup->sJobImageVersion, "1.06");
  args = ChildArguments(*open.setup, "p");
  EXPECT_EQ(after("--max-repeats"), "4");
  EXPECT_EQ(after("--net-margin"), "50");
  EXPECT_EQ(args.back(), "mf:+");
  EXPECT_EQ(std::find(args.begin(), args.end(), "--file"), args.end());
}

// The job's loggers as the command line would name them: a ports_file from the job's folder, a
// watch; without either, those of the command line.
TEST_F(StationSetup, JobsLoggersStartAsTheCommandLinesWould) {
  const std::string job = WriteJob(EmbeddedImageSha256, "ports_file = \"bench.txt\"\n");
  TStationSetupResult made = Make({"--job", job});
  EXPECT_EQ(made.sError, "the job \"" + job + "\": ports_file " +
                             (FDir.Path() / "jobs" / "bench.txt").string() +
                             ": No such file or directory");
  std::ofstream(FDir.Path() / "jobs" / "bench.txt") << "# rack 1\n/dev/ttyUSB3\n";
  made = Make({"--job", job});
  ASSERT_TRUE(made.setup.has_value()) << made.sError;
  EXPECT_EQ(made.setup->ports, std::vector<std::string>{"/dev/ttyUSB3"});

  made = Make({"--job", WriteJob(EmbeddedImageSha256, "watch = true\n"), "--watch-dir", "/dev"});
  ASSERT_TRUE(made.setup.has_value()) << made.sError;
  EXPECT_EQ(made.setup->options.mode, TStationMode::kWatch);
  EXPECT_EQ(made.setup->options.sWatchDir, "/dev");

  made = Make({"--job", WriteJob(EmbeddedImageSha256), "--all"});
  ASSERT_TRUE(made.setup.has_value()) << made.sError;
  EXPECT_EQ(made.setup->options.mode, TStationMode::kAll);

  // Without a mode of its own the job names no logger: the programs say so (the terminal station
  // refuses, the window lets the operator choose).
  made = Make({"--job", WriteJob(EmbeddedImageSha256)});
  ASSERT_TRUE(made.setup.has_value()) << made.sError;
  EXPECT_EQ(made.setup->options.mode, TStationMode::kPorts);
  EXPECT_TRUE(made.setup->ports.empty());

  made = Make({"--job", WriteJob(EmbeddedImageSha256), "--all", "--watch"});
  EXPECT_EQ(made.sError,
            "usage: give exactly one of --port NAME... (or --ports-file FILE), --all and --watch");
  made = Make({"--job", ""});
  EXPECT_EQ(made.sError, "usage: --job needs the name of a job file, not \"\"");
}

// A station on a line PC under the policy: its settings file in this test's folder.
class StationSetupPolicy : public StationSetup {
 protected:
  void SetUp() override {
    fs::create_directories(Jobs());
    fs::create_directories(FDir.Path() / "xdg" / "Belvanta");
    std::ofstream(FDir.Path() / "xdg" / "Belvanta" / "Orv.conf")
        << "[Station]\nJobFolder=" << Jobs().string() << "\n";
    setenv("TRAVIK_SYSTEM_SETTINGS_DIR", (FDir.Path() / "xdg").c_str(), 1);
  }
  void TearDown() override { unsetenv("TRAVIK_SYSTEM_SETTINGS_DIR"); }

  fs::path Jobs() const { return FDir.Path() / "jobs"; }
  std::string Policy() const {
    return "the line PC's policy (JobFolder in group Station of " +
           (FDir.Path() / "xdg" / "Belvanta" / "Orv.conf").string() + ")";
  }
};

// What the terminal station may not be given under the policy, each refused with status 2 and a
// text that names the policy; the window alone may start without a job, to open one.
TEST_F(StationSetupPolicy, CommandLineRefusalsNameThePolicy) {
  WriteJob(EmbeddedImageSha256);
  const std::string only = ": only the jobs of \"" + Jobs().string() + "\" run";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--port", "p", "--file", "u.txt"}, "--file is refused by " + Policy() + only},
      {{"--job", "line3", "--port", "p", "mf:+"},
       "the switch \"mf:+\" is refused by " + Policy() + only},
      {{"--job", "line3", "--port", "p", "--max-repeats", "1"},
       "--max-repeats is refused by " + Policy() + only},
      {{"--job", "line3", "--port", "p", "--net-margin", "50"},
       "--net-margin is refused by " + Policy() + only},
      {{"--port", "p"},
       "give --job NAME: under " + Policy() + " only the jobs of \"" + Jobs().string() +
           "\" run, and the built-in image needs a job there too"},
      {{"--job", (FDir.Path() / "line3.toml").string(), "--port", "p"},
       "no job \"" + (FDir.Path() / "line3.toml").string() + "\" in the job folder \"" +
           Jobs().string() + "\" of " + Policy()},
  };
  for (const auto& c : cases) {
    const TStationSetupResult made = Make(c.args);
    EXPECT_FALSE(made.setup.has_value()) << c.error;
    EXPECT_EQ(made.iStatus, 2) << c.error;
    EXPECT_EQ(made.sError, c.error);
  }

  std::vector<std::string> words = {"travik-station", "--port", "p", "--no-record"};
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  const TStationParse parse =
      ParseStationArguments(ArgumentsFromBytes(int(argv.size()), argv.data()));
  ASSERT_TRUE(parse.options.has_value());
  const TStationSetupResult later = MakeStationSetup(*parse.options, true);
  ASSERT_TRUE(later.setup.has_value()) << later.sError;
  EXPECT_FALSE(later.setup->job.has_value());
  EXPECT_EQ(later.setup->policy.sJobFolder, Jobs().string());
}

// A job of the folder by its name: taken as --job takes it; each child gets the job by its path in
// the folder and the station's bound of repeats, which the child takes under the policy.
TEST_F(StationSetupPolicy, JobOfTheFolderByItsName) {
  WriteJob(EmbeddedImageSha256);
  const TStationSetupResult made = Make({"--job", "line3", "--port", "p"});
  ASSERT_TRUE(made.setup.has_value()) << made.sError;
  ASSERT_TRUE(made.setup->job.has_value());
  EXPECT_EQ(made.setup->job->sPath, (Jobs() / "line3.toml").string());
  const std::vector<std::string> args = ChildArguments(*made.setup, "p");
  const auto job = std::find(args.begin(), args.end(), "--job");
  ASSERT_NE(job, args.end());
  EXPECT_EQ(*(job + 1), (Jobs() / "line3.toml").string());
  EXPECT_NE(std::find(args.begin(), args.end(), "--job-sha256"), args.end());
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The set-up looks for the update program and reads the internal mode; neither is this test's.
  const TTempDir config;
  setenv("TRAVIK_UPDATE_PROGRAM", "/bin/true", 1);
  setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  const QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
