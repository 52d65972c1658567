// Bad input gets a clear error and nothing lost: malformed update files are refused when loaded or
// stop the update before the logger is left worse off, and port paths that are no serial port are
// refused before a byte is written.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GlobalsTest.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RecordingSink.h"
#include "tests/update/SequenceRig.h"
#include "update/uTravikCommThread.h"

namespace {

namespace fs = std::filesystem;
using Outcome = std::pair<int, int>;

constexpr uid_t kNobody = 65534;
const Outcome kDone{Notify::kDone, 0};

const std::string kHeader =
    "bootloader=3\nbootloader version=0\nclass=26151\nversionH=1\nversionL=6\nplatform=16\n"
    "print=18\ndate=28.03.2019 14:07:58\n";

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string EmbeddedImageText() {
  auto lines = EmbeddedDataLines();
  lines.push_back(":00000001FF");
  return Lines(lines);
}

std::string LowerCase(std::string line) {
  std::transform(line.begin(), line.end(), line.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return line;
}

class BadInputTest : public TGlobalsTest {
 protected:
  // Loads `path` and checks that nothing was loaded: the reason is told, the store is empty and
  // the next update would choose among the embedded images.
  static void ExpectRefused(const fs::path& path) {
    std::string reason;
    EXPECT_FALSE(LoadFileImage(path.string(), &reason));
    EXPECT_NE(reason.find(path.string()), std::string::npos) << reason;
    EXPECT_EQ(iSelectedImage, -1);
    EXPECT_TRUE(FileImageLines.empty());
  }

  TTempDir temp_;
  const fs::path& dir_ = temp_.Path();
};

// Files that cannot be loaded at all.
struct RefusedFile {
  const char* name;
  std::string content;
  friend void PrintTo(const RefusedFile& c, std::ostream* os) { *os << c.name; }
};

class RefusedFileTest : public BadInputTest, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFileTest, LoadingFailsWithAReasonAndLoadsNothing) {
  const fs::path file = dir_ / "update.txt";
  std::ofstream(file, std::ios::binary) << GetParam().content;
  ExpectRefused(file);
}

std::string BinaryJunk() {
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 73 + 11) % 256);
  return junk;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(
        RefusedFile{"Empty", ""},
        RefusedFile{"TruncatedHeader", "bootloader=3\nbootloader version=0\nclass=26151\n"},
        RefusedFile{"NonNumericClass",
                    "bootloader=3\nbootloader version=0\nclass=Travik\n"
                    "versionH=1\nversionL=6\nplatform=16\nprint=18\ndate=\n" +
                        EmbeddedImageText()},
        RefusedFile{"NumberWithTrailingText",
                    "bootloader=3\nbootloader version=0\nclass=26151\nversionH=1\nversionL=6 \n"
                    "platform=16\nprint=18\ndate=\n" +
                        EmbeddedImageText()},
        RefusedFile{"HexLinesWithoutHeader", EmbeddedImageText()},
        RefusedFile{"BinaryJunk", BinaryJunk()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInputTest, DirectoryIsRefused) {
  fs::create_directory(dir_ / "update.d");
  ExpectRefused(dir_ / "update.d");
}

TEST_F(BadInputTest, MissingFileIsRefused) {
  ExpectRefused(dir_ / "no-such-update.txt");
}

// Files that load but whose lines stop the update; the logger is not left worse off: the next
// update with the embedded image completes.
struct StoppedFile {
  const char* name;
  std::vector<std::string> lines;  // after the header
  Outcome outcome;
  std::optional<Outcome> notification;  // posted just before the error
  int recordsSent;                      // data records that reached the logger
  friend void PrintTo(const StoppedFile& c, std::ostream* os) { *os << c.name; }
};

class StoppedFileTest : public BadInputTest, public ::testing::WithParamInterface<StoppedFile> {};

TEST_P(StoppedFileTest, UpdateStopsWithItsErrorAndTheNextUpdateMendsTheLogger) {
  const StoppedFile c = GetParam();
  const fs::path file = dir_ / "update.txt";
  std::ofstream(file) << kHeader + Lines(c.lines);
  ASSERT_TRUE(LoadFileImage(file.string()));
  SequenceRig rig;

  EXPECT_EQ(rig.RunJob(), c.outcome);
  if (c.notification) {
    const auto n = rig.Notes();
    EXPECT_NE(std::find(n.begin(), n.end(), *c.notification), n.end());
  }
  const auto sent = rig.DataLines();
  EXPECT_EQ(static_cast<int>(sent.size()), c.recordsSent);
  EXPECT_FALSE(std::any_of(sent.begin(), sent.end(), IsVectorTableLine));
  EXPECT_TRUE(rig.Logger().InBootLoader());

  ASSERT_TRUE(LoadFileImage(""));
  EXPECT_EQ(rig.RunJob(), kDone);
  EXPECT_EQ(rig.Logger().ImageLines(), EmbeddedDataLines());
}

std::vector<std::string> ImageWith(int line, const std::string& replacement) {
  auto lines = EmbeddedDataLines();
  lines[static_cast<std::size_t>(line)] = replacement;
  lines.push_back(":00000001FF");
  return lines;
}

std::vector<std::string> ImageWithEnd(const std::string& end) {
  auto lines = EmbeddedDataLines();
  lines.push_back(end);
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoppedFileTest,
    ::testing::Values(
        StoppedFile{"LowerCaseDigits",
                    ImageWith(5, LowerCase(EmbeddedImageLines[5])),
                    {Notify::kError, Err::kConversion},
                    Outcome{Notify::kConversion, 5},
                    5},
        StoppedFile{"JunkLine",
                    ImageWith(40, "\x01\x02junk\xff"),
                    {Notify::kError, Err::kConversion},
                    Outcome{Notify::kConversion, 40},
                    39},
        StoppedFile{"MissingEndRecord",
                    EmbeddedDataLines(),
                    {Notify::kError, Err::kLastLineWrong},
                    std::nullopt,
                    0},
        StoppedFile{"LowerCaseEndRecord",
                    ImageWithEnd(":00000001ff"),
                    {Notify::kError, Err::kLastLineWrong},
                    std::nullopt,
                    0},
        StoppedFile{"NoHexLines", {}, {Notify::kError, Err::kLastLineWrong}, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Port paths that are no serial port.
struct BadPort {
  const char* name;
  std::function<fs::path(const fs::path&)> make;
  const char* problem;  // part of the words that say why
  friend void PrintTo(const BadPort& c, std::ostream* os) { *os << c.name; }
};

class BadPortTest : public BadInputTest, public ::testing::WithParamInterface<BadPort> {};

TEST_P(BadPortTest, RefusedBeforeAnythingIsWritten) {
  const BadPort c = GetParam();
  const fs::path path = c.make(dir_);
  EXPECT_EQ(OpenSerialPort(path.string(), kBaudRate), nullptr);
  EXPECT_NE(SerialPortProblem(path.string()).find(c.problem), std::string::npos)
      << SerialPortProblem(path.string());

  RecordingSink sink;
  TTravikCommThread worker(sink, 0, path.string());
  EXPECT_EQ(worker.Execute(), (Outcome{Notify::kError, Err::kPortNotReady}));
  EXPECT_TRUE(sink.Notifications().empty());
  if (fs::is_regular_file(path)) {
    EXPECT_EQ(fs::file_size(path), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, BadPortTest,
                         ::testing::Values(BadPort{"RegularFile",
                                                   [](const fs::path& d) {
                                                     std::ofstream(d / "port");
                                                     return d / "port";
                                                   },
                                                   "not a serial port"},
                                           BadPort{"Directory",
                                                   [](const fs::path& d) {
                                                     fs::create_directory(d / "port");
                                                     return d / "port";
                                                   },
                                                   "Is a directory"},
                                           BadPort{"Missing",
                                                   [](const fs::path& d) { return d / "port"; },
                                                   "No such file"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A serial port the user may not open: a pseudo-terminal that only root may use, tried by an
// unprivileged child process.
TEST_F(BadInputTest, PortWithoutPermissionIsRefusedWithTheReason) {
  if (geteuid() != 0) GTEST_SKIP() << "handing the port to root needs root";
  PtyPair pty;
  ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0600), 0);
  ASSERT_EQ(chown(pty.SlavePath().c_str(), 0, 0), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    const bool refused = OpenSerialPort(pty.SlavePath(), kBaudRate) == nullptr;
    const std::string problem = SerialPortProblem(pty.SlavePath());
    const ssize_t written = write(pipeFds[1], problem.data(), problem.size());
    _exit(refused && written == static_cast<ssize_t>(problem.size()) ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string problem;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(problem.find("Permission denied"), std::string::npos) << problem;
  EXPECT_NE(problem.find("group"), std::string::npos) << problem;
}

}  // namespace
