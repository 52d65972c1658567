// The job file as an engineer writes it and a line PC reads it: every refusal names the file, where
// the parser knows them the line and column, and the reason; a good job gives its values with the
// files it names taken from its own folder, and its own hash of the bytes read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "job/uJob.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sha256Sum.h"

namespace {

namespace fs = std::filesystem;

// The tests use these 64 lower-case hex digits as a well-formed SHA-256 and derive the malformed
// ones from them: the first 63 with a "g" behind, or all 64 with a "0" behind. It must stand above
// the constants built from it, because globals of one source file are initialised from top to
// bottom.
const std::string kHash = "2a0294061db7f0e028ee5a1142cfc7dc97909cd07c136222c6099cd45a5f2d92";
const std::string kNameAndHash = "name = \"Line 3\"\nsha256 = \"" + kHash + "\"\n";

// GoogleTest builds a new fixture object for each test, so each test and each row of the table
// writes into a TTempDir object of its own.
class JobFileTest : public testing::Test {
 protected:
  // The parent folders are made first, so a name such as "jobs/line3.toml" works as well. Binary
  // mode keeps the bytes exactly as given, which the size limit and the hash depend on. The stream
  // is a temporary that closes at the end of its statement, so the content is in the file before
  // the path goes back to the caller.
  std::string Write(const std::string& name, const std::string& content) const {
    const fs::path path = FTemp.Path() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  TTempDir FTemp;
};

// One refused job file. The name becomes the end of the test's name, so it must be unique in the
// table and made of letters and digits.
struct TBadJob {
  const char* name;
  std::string content;
  // After "job file "PATH"": ", line L, column C: reason" or ": reason".
  std::string reason;
  // GoogleTest finds this function through the argument's type and prints the case's name instead
  // of dumping the bytes of the struct.
  friend void PrintTo(const TBadJob& c, std::ostream* os) { *os << c.name; }
};

class JobFileRefused : public JobFileTest, public testing::WithParamInterface<TBadJob> {};

// The expected text is the fixed start with the path, followed by the row's own reason. The whole
// message is compared, so a change of wording or of a position shows up here.
TEST_P(JobFileRefused, NamesFileWhereAndWhy) {
  const TBadJob& c = GetParam();
  const std::string path = Write("line3.toml", c.content);
  TJob job;
  // Filled in beforehand, so that the empty name checked at the end proves that the reader cleared
  // the job and did not merely leave it untouched.
  job.sName = "left from before";
  std::string reason;
  EXPECT_FALSE(ReadJobFile(path, job, reason));
  EXPECT_EQ(reason, "job file \"" + path + "\"" + c.reason);
  EXPECT_TRUE(job.sName.empty()) << "nothing of a refused job is kept";
}

// The end of each unknown-key refusal, with the keys in the order in which the message lists them.
// A new job key has to be added here too.
const std::string kKeys =
    " (a job has name, image, sha256, switches, max_repeats, net_margin, ports, ports_file, watch)";
// The end of the refusal of a foreign switch. The message quotes the switch itself in front of it.
const std::string kSwitches = " is not a start-up switch (cc: upid: cf: cp: ci: mf: f:)";

// Lines and columns count from 1. An unknown key is reported at the key, a wrong value at the
// value: in switches = ["mf:+", "xx:1"] the second string opens at column 21. A missing key has no
// position. Columns count characters, not bytes. The numeric rows lie just outside the limits, as
// 2147483648 does. The literal with "fung" is split because "f" is a hex digit and would otherwise
// be taken into the escape \xbc.
INSTANTIATE_TEST_SUITE_P(
    Table, JobFileRefused,
    testing::Values(
        TBadJob{"Empty", "", ": the file is empty"},
        TBadJob{"UnknownKey", kNameAndHash + "max_repeat = 3\n",
                ", line 3, column 1: unknown key \"max_repeat\"" + kKeys},
        TBadJob{"UnknownTable", kNameAndHash + "[station]\nports = []\n",
                ", line 3, column 2: unknown key \"station\"" + kKeys},
        TBadJob{"NoName", "sha256 = \"" + kHash + "\"\n",
                ": no name: a job must give the name that the operator and the record see"},
        TBadJob{"NameNotText", "name = 3\nsha256 = \"" + kHash + "\"\n",
                ", line 1, column 8: name must be a string, not an integer"},
        TBadJob{"NameEmpty", "name = \"\"\nsha256 = \"" + kHash + "\"\n",
                ", line 1, column 8: name is empty"},
        TBadJob{"NoSha256", "name = \"Line 3\"\n",
                ": no sha256: a job must give the SHA-256 of the image that the job approves"},
        TBadJob{"Sha256NotText", "name = \"Line 3\"\nsha256 = 12\n",
                ", line 2, column 10: sha256 must be a string, not an integer"},
        TBadJob{"Sha256Short", "name = \"Line 3\"\nsha256 = \"9f2c\"\n",
                ", line 2, column 10: sha256 must be the 64 hex digits of a SHA-256, not "
                "\"9f2c\""},
        TBadJob{"Sha256NotHex", "name = \"Line 3\"\nsha256 = \"" + kHash.substr(0, 63) + "g\"\n",
                ", line 2, column 10: sha256 must be the 64 hex digits of a SHA-256, not \"" +
                    kHash.substr(0, 63) + "g\""},
        TBadJob{"Sha256TooLong", "name = \"Line 3\"\nsha256 = \"" + kHash + "0\"\n",
                ", line 2, column 10: sha256 must be the 64 hex digits of a SHA-256, not \"" +
                    kHash + "0\""},
        TBadJob{"SwitchNotOurs", kNameAndHash + "switches = [\"mf:+\", \"xx:1\"]\n",
                ", line 3, column 21: \"xx:1\"" + kSwitches},
        TBadJob{"SwitchesNotArray", kNameAndHash + "switches = \"mf:+\"\n",
                ", line 3, column 12: switches must be an array of strings, not a string"},
        TBadJob{"SwitchNotText", kNameAndHash + "switches = [\"mf:+\", true]\n",
                ", line 3, column 21: each of switches must be a string, not a boolean"},
        TBadJob{"MaxRepeatsNegative", kNameAndHash + "max_repeats = -1\n",
                ", line 3, column 15: max_repeats must be a whole number from 0 to 2147483647, "
                "not -1"},
        TBadJob{"MaxRepeatsTooLarge", kNameAndHash + "max_repeats = 2147483648\n",
                ", line 3, column 15: max_repeats must be a whole number from 0 to 2147483647, "
                "not 2147483648"},
        TBadJob{"MaxRepeatsFraction", kNameAndHash + "max_repeats = 1.5\n",
                ", line 3, column 15: max_repeats must be a whole number, not a floating-point "
                "number"},
        TBadJob{"NetMarginTooLong", kNameAndHash + "net_margin = 10001\n",
                ", line 3, column 14: net_margin must be a whole number from 0 to 10000, not "
                "10001"},
        TBadJob{"PortsNotArray", kNameAndHash + "ports = \"/dev/ttyUSB0\"\n",
                ", line 3, column 9: ports must be an array of strings, not a string"},
        TBadJob{"PortEmpty", kNameAndHash + "ports = [\"/dev/ttyUSB0\", \"\"]\n",
                ", line 3, column 26: ports holds an empty string"},
        TBadJob{"ServerPortMalformed", kNameAndHash + "ports = [\"rfc2217://bench-7\"]\n",
                ", line 3, column 10: ports: \"rfc2217://bench-7\": no port (HOST:PORT)"},
        TBadJob{"PortsFileNotText", kNameAndHash + "ports_file = [\"a\"]\n",
                ", line 3, column 14: ports_file must be a string, not an array"},
        TBadJob{"WatchNotBoolean", kNameAndHash + "watch = \"yes\"\n",
                ", line 3, column 9: watch must be a boolean (true or false), not a string"},
        TBadJob{"WatchWithPorts", kNameAndHash + "ports = [\"/dev/ttyUSB0\"]\nwatch = true\n",
                ", line 4, column 9: watch = true takes the loggers as they are plugged in; it "
                "goes with neither ports nor ports_file"},
        TBadJob{"ImageEmpty", kNameAndHash + "image = \"\"\n",
                ", line 3, column 9: image must name a file, not \"\""},
        TBadJob{"ImageNotText", kNameAndHash + "image = 7\n",
                ", line 3, column 9: image must be a string, not an integer"},
        TBadJob{"ImageDate", kNameAndHash + "image = 2026-12-16\n",
                ", line 3, column 9: image must be a string, not a date"},
        // What the TOML parser refuses, in its own words.
        TBadJob{"Unterminated", "name = \"Line 3\nsha256 = \"" + kHash + "\"\n",
                ", line 1, column 15: Error while parsing string: unescaped control characters "
                "other than TAB (U+0009) are explicitly prohibited"},
        TBadJob{"KeyTwice", kNameAndHash + "name = \"Line 4\"\n",
                ", line 3, column 8: Error while parsing key-value pair: cannot redefine existing "
                "string 'name'"},
        // Refused before the parser sees them, which would take some for unreachable.
        TBadJob{"UnsafeCharacterAfterKey", "nam\xc7\xbe = \"Line 3\"\n",
                ", line 1, column 4: U+01FE cannot be read safely by this version of the TOML "
                "library; in a string write it as \\u01FE"},
        TBadJob{"UnsafeCharacterAlone", "\xef\xba\xbf",
                ", line 1, column 1: U+FEBF cannot be read safely by this version of the TOML "
                "library; in a string write it as \\uFEBF"},
        TBadJob{"UnsafeCharacterInName",
                "# Line 3\nname = \"Pr\xc3\xbc"
                "fung\"\n",
                ", line 2, column 11: U+00FC cannot be read safely by this version of the TOML "
                "library; in a string write it as \\u00FC"},
        TBadJob{"NotUtf8", "name = \"Line \xff\"\nsha256 = \"" + kHash + "\"\n",
                ", line 1, column 14: the text is not UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the file is, told before it is read; a larger file before a byte of it is read.
TEST_F(JobFileTest, OnlyARegularFileOfAtMost64KiB) {
  // One reason and one job serve all the calls below. Each refusal is compared as a whole, so text
  // left over from the call before would fail the next comparison.
  std::string reason;
  TJob job;
  const fs::path folder = FTemp.Path() / "jobs";
  fs::create_directories(folder);
  EXPECT_FALSE(ReadJobFile(folder.string(), job, reason));
  EXPECT_EQ(reason, "\"" + folder.string() + "\" is a directory, not a job file");

  // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
  // does here. A reader that opened it without looking at its type first would hang the test
  // instead of failing it.
  const fs::path pipe = FTemp.Path() / "job.pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(ReadJobFile(pipe.string(), job, reason));
  EXPECT_EQ(reason, "\"" + pipe.string() + "\" is a pipe, not a job file");

  // Here the reason ends in the system's own text for a file that does not exist, and it names no
  // line or column.
  const fs::path missing = FTemp.Path() / "missing.toml";
  EXPECT_FALSE(ReadJobFile(missing.string(), job, reason));
  EXPECT_EQ(reason, "Cannot open \"" + missing.string() + "\": No such file or directory");

  // A job padded with comments to exactly the limit is read; one byte more is not.
  std::string content = kNameAndHash;
  // The 2 makes room for the "#" and the line break. The name and hash lines take 92 bytes, so
  // 65536 - 92 - 2 = 65442 times "x" are added, and 92 + 1 + 65442 + 1 gives 65536 again.
  content += "#" + std::string(kMaxJobFileBytes - content.size() - 2, 'x') + "\n";
  ASSERT_EQ(content.size(), kMaxJobFileBytes);
  EXPECT_TRUE(ReadJobFile(Write("full.toml", content), job, reason)) << reason;
  // The extra byte is a line break, which is valid TOML, so the size alone can be the reason for
  // the refusal.
  const std::string over = Write("over.toml", content + "\n");
  EXPECT_FALSE(ReadJobFile(over, job, reason));
  EXPECT_EQ(reason,
            "\"" + over + "\" is 65537 bytes, more than the 65536 bytes a job file can have");
}

TEST_F(JobFileTest, EveryValueTaken) {
  // The values are picked to differ from what a careless reader would give: a hash that starts in
  // upper case, a switch in upper case, a zero, the upper limit of net_margin, and file names that
  // need the job's folder.
  const std::string content =
      "# Approved 2026-12-16\n"
      "name = \"Line 3: Travik 1.07\"\n"
      "image = \"firmware/travik-1.07.txt\"\n"
      "sha256 = \"" +
      std::string("9F2C") + kHash.substr(4) +
      "\"\n"
      "switches = [\"mf:+\", \"CC:-\"]\n"
      "max_repeats = 0\n"
      "net_margin = 10000\n"
      "ports = [\"rfc2217://bench-7:4001\", \"/dev/ttyUSB0\"]\n"
      "ports_file = \"../line3-ports.txt\"\n";
  // The job lies one folder below the temporary one, so names taken from its own folder can be
  // told from names taken from anywhere else.
  const std::string path = Write("jobs/line3.toml", content);
  TJob job;
  std::string reason;
  ASSERT_TRUE(ReadJobFile(path, job, reason)) << reason;
  EXPECT_EQ(job.sPath, path);
  // The hash of the job file itself, not to be mixed up with sImageSha256, which is the hash that
  // the job approves for the image.
  EXPECT_EQ(job.sSha256, Sha256Sum(path));
  EXPECT_EQ(job.sName, "Line 3: Travik 1.07");
  // The test creates neither this image nor the ports file, so reading a job works out their paths
  // without needing the files to exist.
  EXPECT_EQ(job.sImage, (FTemp.Path() / "jobs" / "firmware" / "travik-1.07.txt").string());
  EXPECT_EQ(job.sImageSha256, "9f2c" + kHash.substr(4)) << "kept as sha256sum prints it";
  // Unlike the hash, switches keep the case in which they were written, although "CC:-" is
  // accepted as the switch cc:.
  EXPECT_EQ(job.switches, (std::vector<std::string>{"mf:+", "CC:-"}));
  // An optional without a value is unequal to any value, so the comparison also proves that the
  // zero was set and not just left out.
  EXPECT_EQ(job.iMaxRepeats, 0);
  EXPECT_EQ(job.iNetMarginMs, 10000);
  EXPECT_EQ(job.ports, (std::vector<std::string>{"rfc2217://bench-7:4001", "/dev/ttyUSB0"}));
  // The ".." is resolved in the result: jobs/../line3-ports.txt becomes line3-ports.txt in the
  // temporary folder.
  EXPECT_EQ(job.sPortsFile, (FTemp.Path() / "line3-ports.txt").string());
  EXPECT_FALSE(job.bWatch);
}

// Text that is not ASCII: written as is where the TOML library reads it safely, else escaped.
TEST_F(JobFileTest, NamesBeyondAscii) {
  TJob job;
  std::string reason;
  ASSERT_TRUE(ReadJobFile(Write("line3.toml",
                                "name = \"Pr\\u00fcfung \xe2\x82\xac \xe7\xba\xbf\"\n"
                                "sha256 = \"" +
                                    kHash + "\"\n"),
                          job, reason))
      << reason;
  // The escape has become the two UTF-8 bytes C3 BC. The literal is split so that the "f" is not
  // read as a further hex digit.
  EXPECT_EQ(job.sName,
            "Pr\xc3\xbc"
            "fung \xe2\x82\xac \xe7\xba\xbf");
}

// Left out, a setting stays the command line's; without `image` the job is for the built-in image.
TEST_F(JobFileTest, LeftOutMeansNotFixed) {
  TJob job;
  std::string reason;
  ASSERT_TRUE(ReadJobFile(Write("line3.toml", kNameAndHash + "watch = true\n"), job, reason))
      << reason;
  EXPECT_FALSE(job.sImage.has_value());
  EXPECT_FALSE(job.switches.has_value());
  EXPECT_FALSE(job.iMaxRepeats.has_value());
  EXPECT_FALSE(job.iNetMarginMs.has_value());
  // The ports are a plain list and not an optional, so an empty list is what a job without ports
  // gives.
  EXPECT_TRUE(job.ports.empty());
  EXPECT_FALSE(job.sPortsFile.has_value());
  EXPECT_TRUE(job.bWatch);
  // An empty list of switches fixes them as well: none.
  ASSERT_TRUE(ReadJobFile(Write("none.toml", kNameAndHash + "switches = []\n"), job, reason));
  // A set but empty list is not the same as no list. Without the value the comparison would fail,
  // since an empty optional does not equal an empty vector.
  EXPECT_EQ(job.switches, std::vector<std::string>());
}

// The image lies beside the job wherever the program is started; an absolute name stays.
TEST_F(JobFileTest, ImageFromTheJobsFolderNotTheCurrentOne) {
  Write("jobs/line3.toml", kNameAndHash + "image = \"travik.txt\"\n");
  Write("jobs/abs.toml", kNameAndHash + "image = \"/srv/fw/../firmware/travik.txt\"\n");
  fs::create_directories(FTemp.Path() / "elsewhere");
  // The current folder belongs to the whole process. It is put back before the first ASSERT,
  // because a failing ASSERT leaves the function at once and would keep later tests in a temporary
  // folder. The results are therefore only stored until then.
  const fs::path before = fs::current_path();
  fs::current_path(FTemp.Path() / "elsewhere");
  TJob job;
  std::string reason;
  const bool read = ReadJobFile("../jobs/line3.toml", job, reason);
  TJob absolute;
  const bool readAbsolute = ReadJobFile("../jobs/abs.toml", absolute, reason);
  fs::current_path(before);
  // The second call has written to the same reason by now, so only the check of the absolute job
  // prints it.
  ASSERT_TRUE(read);
  EXPECT_EQ(job.sImage, (FTemp.Path() / "jobs" / "travik.txt").string());
  // The job was opened as "../jobs/line3.toml", yet its path is kept absolute and without "..", so
  // it stays valid after the current folder changes.
  EXPECT_EQ(job.sPath, (FTemp.Path() / "jobs" / "line3.toml").string());
  ASSERT_TRUE(readAbsolute) << reason;
  // An absolute name is not joined to the job's folder, but its ".." is still resolved, by the
  // text alone: /srv/fw/../firmware becomes /srv/firmware.
  EXPECT_EQ(absolute.sImage, "/srv/firmware/travik.txt");
}

// Works on a job filled in by hand, so it needs no files and no fixture. No value means a match,
// otherwise the value is the message.
TEST(JobImage, MatchesOnlyTheApprovedHash) {
  TJob job;
  job.sName = "Line 3";
  job.sImageSha256 = kHash;
  EXPECT_FALSE(JobImageMismatch(job, kHash).has_value());
  // Sixty-four zeros have the form of a hash, so the only thing wrong with it is that it is a
  // different one.
  const std::string other(64, '0');
  EXPECT_EQ(JobImageMismatch(job, other),
            "the built-in image does not match the job \"Line 3\": its SHA-256 is " + other +
                ", the job approves " + kHash);
  // With an image set, the message names the update file instead of the built-in image. The rest
  // of the text stays the same.
  job.sImage = "/srv/fw/travik.txt";
  EXPECT_EQ(JobImageMismatch(job, other),
            "update file \"/srv/fw/travik.txt\" does not match the job \"Line 3\": its SHA-256 "
            "is " +
                other + ", the job approves " + kHash);
}

}  // namespace
