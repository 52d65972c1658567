// travik-sim as a program: a child process serving a pseudo-terminal, talked to over the port side.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "record/uUpdateRecord.h"
#include "sim/uSimLogger.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"
#include "uVersion.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kNoHangMs = 5000;  // generous bound for anything that must simply happen
constexpr int kNobody = 65534;

const Bytes kIdentify{0x81, 0, 0, 0, 0, 0, 0, 0xAA};

Bytes Chars(const std::string& s) {
  return {s.begin(), s.end()};
}

// The simulator as a child process; killed and reaped if the test did not stop it.
class Sim {
 public:
  explicit Sim(const std::vector<std::string>& options) {
    int out[2];
    if (pipe(out) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> args{TRAVIK_SIM_PATH};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FOut = out[0];
  }
  pid_t Pid() const { return FPid; }
  ~Sim() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0) close(FOut);
  }

  // The next line the simulator printed, or "" when none came in time.
  std::string ReadLine() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kNoHangMs);
    std::string line;
    char c = 0;
    while (Clock::now() < deadline) {
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (read(FOut, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  // Stops listening to what the simulator prints.
  void CloseOutput() {
    close(FOut);
    FOut = -1;
  }

  // Sends a signal and waits for the exit; the exit status, or -1 when it did not end in time.
  int Stop(int signal) {
    kill(FPid, signal);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kNoHangMs);
    int status = 0;
    while (Clock::now() < deadline) {
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
};

// The tool's end: the port side opened raw, as a serial port is.
class Port {
 public:
  explicit Port(const std::string& path) : FFd(open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios tio{};
    if (FFd >= 0 && tcgetattr(FFd, &tio) == 0) {
      cfmakeraw(&tio);
      cfsetspeed(&tio, B9600);
      tcsetattr(FFd, TCSANOW, &tio);
    }
  }
  ~Port() {
    if (FFd >= 0) close(FFd);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  bool Open() const { return FFd >= 0; }
  int Fd() const { return FFd; }

  // Purges unread input, writes the message and reads up to n answer bytes within waitMs. A hang-up
  // or an error of the write or the read ends it early and sets bGone. The output is not flushed:
  // on a pseudo-terminal that would take back a message the logger has not read yet.
  Bytes Exchange(const Bytes& message, std::size_t n, int waitMs = 1000) {
    tcflush(FFd, TCIFLUSH);
    if (write(FFd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
      bGone = true;
      return {};
    }
    Bytes answer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (answer.size() < n && Clock::now() < deadline) {
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      Bytes chunk(n - answer.size());
      const ssize_t got = read(FFd, chunk.data(), chunk.size());
      if (got <= 0) {
        bGone = true;
        break;
      }
      answer.insert(answer.end(), chunk.begin(), chunk.begin() + got);
    }
    return answer;
  }

  bool bGone = false;

 private:
  int FFd;
};

TEST(SimProgram, AnswersIdentifyWritesTheTranscriptAndStopsCleanly) {
  TTempDir dir;
  const fs::path link = dir.Path() / "logger";
  const fs::path transcript = dir.Path() / "transcript.txt";
  Sim sim({"--link", link.string(), "--transcript", transcript.string()});
  const std::string path = sim.ReadLine();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::read_symlink(link).string(), path);
  {
    Port port(link.string());
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.Exchange(Bytes(8, 0), 1, 100).empty()) << "no answer to a wake frame";
    const Bytes answer = port.Exchange(kIdentify, 8);
    Bytes expected{0x01, 0x00, 0x66, 0x27, 0x00, 0x00, 0x00};
    expected.push_back(SimCrc8(expected));
    EXPECT_EQ(answer, expected);
    EXPECT_TRUE(port.Exchange(Bytes(3, 'x'), 1, 100).empty())
        << "nothing on the port side but answers";
  }
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes at exit";

  const auto entries = ReadTranscript(transcript.string());
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0].direction, "RX");
  EXPECT_EQ(entries[0].bytes, Bytes(8, 0));
  EXPECT_EQ(entries[1].direction, "RX");
  EXPECT_EQ(entries[1].bytes, kIdentify);
  EXPECT_EQ(entries[2].direction, "TX");
  ASSERT_EQ(entries[2].bytes.size(), 8u);
  EXPECT_EQ(entries[2].bytes[3], 0x27);
  EXPECT_LE(entries[0].ms, entries[1].ms);
  EXPECT_LE(entries[1].ms, entries[2].ms);
}

TEST(SimProgram, StopsOnEitherSignal) {
  for (int signal : {SIGINT, SIGTERM}) {
    TTempDir dir;
    Sim sim({"--image-out", (dir.Path() / "image.hex").string()});
    ASSERT_FALSE(sim.ReadLine().empty());
    EXPECT_EQ(sim.Stop(signal), 0) << signal;
    EXPECT_TRUE(fs::exists(dir.Path() / "image.hex")) << "outputs are written at exit";
  }
}

TEST(SimProgram, PausesOfPacingAndSlowAnswers) {
  struct Case {
    std::vector<std::string> options;
    double minGapMs;  // at least this much between the identify received and its answer sent
  };
  const Case cases[] = {
      {{"--baud", "9600"}, 8 * 10 * 1000.0 / 9600},
      {{"--slow-answer-ms", "300"}, 300},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--transcript", (dir.Path() / "t.txt").string()});
    Sim sim(options);
    const std::string path = sim.ReadLine();
    Port port(path);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.Exchange(kIdentify, 8).size(), 8u);
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    const auto entries = ReadTranscript((dir.Path() / "t.txt").string());
    ASSERT_EQ(entries.size(), 2u);
    // The transcript stamps each line a little after the simulator's own clock marks it, so the
    // gap between two stamps may fall short of the pause by a fraction of a millisecond.
    EXPECT_GE(entries[1].ms - entries[0].ms, c.minGapMs - 1) << c.options[0];
  }
}

// Opens the port exclusively, as the tool does, closes it, and opens it again; as an unprivileged
// user when running as root, since root ignores the exclusive use. The simulator lifts the
// exclusive use once it sees the close, so the second open is tried until kNoHangMs have passed.
// Returns the number of opens that worked.
int OpenExclusiveTwice(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 &&
        (chmod(path.c_str(), 0666) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(100);
    int opened = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kNoHangMs);
    while (opened < 2) {
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0) {
        if (errno != EBUSY || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      ++opened;
      ioctl(fd, TIOCEXCL);
      close(fd);
    }
    _exit(opened);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimProgram, ThePortCanBeOpenedAgainAfterExclusiveUse) {
  Sim sim({});
  const std::string path = sim.ReadLine();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(OpenExclusiveTwice(path), 2);
  for (int run = 0; run < 3; ++run) {
    Port port(path);
    ASSERT_TRUE(port.Open()) << run;
    EXPECT_EQ(port.Exchange(kIdentify, 8).size(), 8u) << run;
  }
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

TEST(SimProgram, ProgrammedImageIsWrittenInBlockOrder) {
  TTempDir dir;
  const fs::path image = dir.Path() / "image.hex";
  Sim sim({"--start-in-boot-loader", "--image-out", image.string()});
  Port port(sim.ReadLine());
  ASSERT_TRUE(port.Open());
  const std::string high = SimHexLine(0x0401, 0, Bytes(64, 0x11));
  const std::string low = SimHexLine(0x0148, 0, Bytes(64, 0x22));
  ASSERT_EQ(port.Exchange(Chars(":0100000531C9"), 13).size(), 13u);
  EXPECT_EQ(port.Exchange(Chars(high), 139), Chars(high));
  EXPECT_EQ(port.Exchange(Chars(low), 139), Chars(low));
  EXPECT_TRUE(port.Exchange(Chars(":0100000533C7"), 1, 100).empty());
  const std::string expected = low + "\n" + high + "\n";
  std::string content;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kNoHangMs);
  while (content != expected && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream file(image);
    std::getline(file, content, '\0');
  }
  EXPECT_EQ(content, expected);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

TEST(SimProgram, VanishesAfterARecordAndComesBackOnANewPort) {
  TTempDir dir;
  const fs::path link = dir.Path() / "logger";
  Sim sim({"--start-in-boot-loader", "--vanish-after-record", "1", "--return-after-ms", "200",
           "--link", link.string()});
  const std::string first = sim.ReadLine();
  ASSERT_FALSE(first.empty());
  {
    Port port(link.string());
    ASSERT_TRUE(port.Open());
    ASSERT_EQ(port.Exchange(Chars(":0100000531C9"), 13).size(), 13u);
    const std::string record0 = SimHexLine(0x0400, 0, Bytes(64, 1));
    const std::string record1 = SimHexLine(0x0401, 0, Bytes(64, 2));
    EXPECT_EQ(port.Exchange(Chars(record0), 139), Chars(record0));
    port.Exchange(Chars(record1), 139);
    port.Exchange(kIdentify, 8, kNoHangMs);
    EXPECT_TRUE(port.bGone) << "the port hangs up";
  }
  const std::string second = sim.ReadLine();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(fs::read_symlink(link).string(), second);
  Port port(link.string());
  ASSERT_TRUE(port.Open());
  const Bytes answer = port.Exchange(kIdentify, 8);
  ASSERT_EQ(answer.size(), 8u);
  EXPECT_EQ(answer[2] * 256 + answer[3], 0xC802) << "back in its boot loader";
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

TEST(SimProgram, ComesBackEvenWhenNobodyReadsItsOutputAnyMore) {
  TTempDir dir;
  const fs::path link = dir.Path() / "logger";
  Sim sim({"--start-in-boot-loader", "--vanish-after-record", "0", "--return-after-ms", "50",
           "--link", link.string()});
  const std::string first = sim.ReadLine();
  ASSERT_FALSE(first.empty());
  sim.CloseOutput();
  // Held open until the end, so that the new pty cannot take the number of the old one.
  Port old(first);
  ASSERT_TRUE(old.Open());
  old.Exchange(Chars(":0100000531C9"), 13);
  old.Exchange(Chars(SimHexLine(0x0400, 0, Bytes(64, 1))), 139);
  // The link is removed while the logger is away: wait for it to name the new port.
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kNoHangMs);
  while (Clock::now() < deadline && (target.empty() || target == first)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    target = fs::read_symlink(link, ec);
  }
  ASSERT_FALSE(target.empty());
  ASSERT_NE(target, first);
  Port port(link.string());
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.Exchange(kIdentify, 8).size(), 8u);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

TEST(SimProgram, VanishingWithoutReturnEndsTheProgram) {
  TTempDir dir;
  Sim sim({"--start-in-boot-loader", "--vanish-after-record", "0", "--link",
           (dir.Path() / "logger").string()});
  Port port(sim.ReadLine());
  ASSERT_TRUE(port.Open());
  port.Exchange(Chars(":0100000531C9"), 13);
  port.Exchange(Chars(SimHexLine(0x0400, 0, Bytes(64, 1))), 139);
  EXPECT_EQ(sim.Stop(0), 0) << "already ended by itself";
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "logger")));
}

// Several loggers in one device tree, each with the USB identity of its port, read as the update
// programs read a real one; a stale entry of a killed simulator is replaced; at exit each takes
// its own entry away.
TEST(SimProgram, ShowsAUsbIdentityForItsPort) {
  TTempDir dir;
  const fs::path root = dir.Path() / "sys";
  fs::create_directories(root / "class" / "tty");
  fs::create_directory_symlink("../../devices/gone/tty/ttyUSB7",
                               root / "class" / "tty" / "ttyUSB7");
  const std::string first = (dir.Path() / "ttyUSB7").string();
  const std::string second = (dir.Path() / "ttyACM1").string();
  Sim a({"--link", first, "--sysfs-root", root.string(), "--usb-serial", "TRV-0007"});
  Sim b({"--link", second, "--sysfs-root", root.string(), "--usb-vid", "2E8A", "--usb-pid", "a"});
  ASSERT_FALSE(a.ReadLine().empty());
  ASSERT_FALSE(b.ReadLine().empty());
  // The simulator names its USB device after its process, as the port path "1-<pid>".
  const TUsbIdentity secondIdentity{"2e8a", "000a", std::nullopt, "1-" + std::to_string(b.Pid())};
  EXPECT_EQ(ReadUsbIdentity(first, root.string()),
            (TUsbIdentity{"0403", "6001", "TRV-0007", "1-" + std::to_string(a.Pid())}));
  EXPECT_EQ(ReadUsbIdentity(second, root.string()), secondIdentity);

  EXPECT_EQ(a.Stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "class" / "tty" / "ttyUSB7")));
  EXPECT_EQ(ReadUsbIdentity(first, root.string()), std::nullopt);
  EXPECT_EQ(ReadUsbIdentity(second, root.string()), secondIdentity);
  EXPECT_EQ(b.Stop(SIGTERM), 0);
  EXPECT_TRUE(fs::is_empty(root / "class" / "tty"));
  EXPECT_TRUE(fs::is_empty(root / "devices" / "travik-sim" / "usb1"));
}

// A logger plugged in and out: its link appears after a while and goes, and the program ends.
TEST(SimProgram, PlugsInLaterAndUnplugsAfterAWhile) {
  TTempDir dir;
  const fs::path link = dir.Path() / "ttyUSB0";
  Sim sim({"--start-in-boot-loader", "--link", link.string(), "--plug-after-ms", "1000",
           "--unplug-after-ms", "300"});
  const std::string path = sim.ReadLine();
  ASSERT_FALSE(path.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "not plugged in yet";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(fs::symlink_status(link)); },
                      std::chrono::milliseconds(kNoHangMs)));
  EXPECT_EQ(fs::read_symlink(link).string(), path);
  EXPECT_EQ(sim.Stop(0), 0) << "ended by itself once unplugged";
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// Unplugged by the operator once the tool has finished a programming and let go of the port; a
// tool that only looked at the logger does not end it.
TEST(SimProgram, UnplugsWhenTheToolClosedThePortAfterAProgramming) {
  TTempDir dir;
  const fs::path link = dir.Path() / "ttyUSB0";
  Sim sim({"--start-in-boot-loader", "--link", link.string(), "--unplug-when-done"});
  ASSERT_FALSE(sim.ReadLine().empty());
  {
    Port port(link.string());
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.Exchange(kIdentify, 8).size(), 8u);
  }
  {
    Port port(link.string());
    ASSERT_TRUE(port.Open()) << "still plugged in after a look";
    const std::string record = SimHexLine(0x0401, 0, Bytes(64, 0x11));
    ASSERT_EQ(port.Exchange(Chars(":0100000531C9"), 13).size(), 13u);
    EXPECT_EQ(port.Exchange(Chars(record), 139), Chars(record));
    EXPECT_TRUE(port.Exchange(Chars(":0100000533C7"), 1, 100).empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(link))) << "the tool still has the port";
  }
  EXPECT_EQ(sim.Stop(0), 0) << "ended by itself once unplugged";
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(SimProgram, PrintsItsVersion) {
  Sim sim({"--version"});
  EXPECT_EQ(sim.ReadLine(), std::string("travik-sim ") + TRAVIK_VERSION);
  EXPECT_EQ(sim.Stop(0), 0);
}

TEST(SimProgram, UsageErrorsEndWithStatus2) {
  Sim sim({"--boot-class", "7"});
  EXPECT_EQ(sim.Stop(0), 2);
}

}  // namespace
