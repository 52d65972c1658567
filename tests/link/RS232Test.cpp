// The POSIX port layer on a real pseudo-terminal whose far side the test drives.
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/uGlobals.h"
#include "link/uRS232.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JobThread.h"
#include "tests/support/PortContract.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RecordingSink.h"

namespace {

using Bytes = PtyPair::Bytes;
using port_contract::kRate;
using std::chrono::milliseconds;

// A descriptor on the slave opened before the port: termios and the exclusive flag belong to the
// device, so it shows what the port set up, without being refused itself.
class Probe {
 public:
  explicit Probe(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {}
  ~Probe() {
    if (fd_ >= 0) close(fd_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  int fd() const { return fd_; }
  bool Exclusive() const {
    int excl = 0;
    return ioctl(fd_, TIOCGEXCL, &excl) == 0 && excl != 0;
  }
  // Bytes in the device's input queue, not yet read by anyone.
  int Waiting() const {
    int n = 0;
    return ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
  }

 private:
  int fd_;
};

// The far side on POSIX: a pseudo-terminal of its own for every far side, whatever its use, with a
// probe on the slave opened before the port. A purge clears only the input, and a read fails as
// soon as the device goes away.
class TPtyFarSide {
 public:
  static constexpr milliseconds kReadEarlyTolerance{0};
  static constexpr bool kPurgeKeepsWrittenBytes = true;
  static constexpr bool kHangUpFailsReadAtOnce = true;

  explicit TPtyFarSide(FarUse) {}

  std::string PortName() const { return pty_.SlavePath(); }
  bool Write(const Bytes& bytes) { return pty_.Write(bytes); }
  Bytes Read(std::size_t n, milliseconds timeout) { return pty_.Read(n, timeout); }
  int Waiting() const { return probe_.Waiting(); }
  bool HangUp() {
    pty_.CloseMaster();
    return true;
  }

 private:
  PtyPair pty_;
  Probe probe_{pty_.SlavePath()};
};

INSTANTIATE_TYPED_TEST_SUITE_P(PosixPort, PortContract, TPtyFarSide);

TEST(PortSettings, RawEightNoneOneAtTheRate) {
  struct Case {
    int rate;
    speed_t speed;
  };
  for (const auto& c : {Case{9600, B9600}, Case{19200, B19200}, Case{115200, B115200}}) {
    PtyPair own;
    Probe probe(own.SlavePath());
    ASSERT_GE(probe.fd(), 0);
    auto p = OpenSerialPort(own.SlavePath(), c.rate);
    ASSERT_TRUE(p) << c.rate;
    termios tio{};
    ASSERT_EQ(tcgetattr(probe.fd(), &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), c.speed) << c.rate;
    EXPECT_EQ(cfgetospeed(&tio), c.speed) << c.rate;
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    const std::vector<std::pair<const char*, bool>> flags = {
        {"PARENB", (tio.c_cflag & PARENB) != 0},   {"CSTOPB", (tio.c_cflag & CSTOPB) != 0},
        {"CRTSCTS", (tio.c_cflag & CRTSCTS) != 0}, {"IXON", (tio.c_iflag & IXON) != 0},
        {"IXOFF", (tio.c_iflag & IXOFF) != 0},     {"ICRNL", (tio.c_iflag & ICRNL) != 0},
        {"ISTRIP", (tio.c_iflag & ISTRIP) != 0},   {"OPOST", (tio.c_oflag & OPOST) != 0},
        {"ICANON", (tio.c_lflag & ICANON) != 0},   {"ECHO", (tio.c_lflag & ECHO) != 0},
        {"ISIG", (tio.c_lflag & ISIG) != 0},       {"IEXTEN", (tio.c_lflag & IEXTEN) != 0}};
    for (const auto& [name, set] : flags) EXPECT_FALSE(set) << name << " at " << c.rate;
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
    EXPECT_TRUE(tio.c_cflag & CREAD);
  }
}

TEST(PortSettings, UnsupportedRateGivesInvalidHandle) {
  PtyPair own;
  EXPECT_FALSE(OpenSerialPort(own.SlavePath(), 12345));
}

TEST(PortOpen, ExclusiveWhileOpen) {
  PtyPair pty;
  Probe probe(pty.SlavePath());
  ASSERT_GE(probe.fd(), 0);
  auto port = OpenSerialPort(pty.SlavePath(), kRate);
  ASSERT_TRUE(port);
  EXPECT_TRUE(probe.Exclusive());
  // flock refuses the second open even for root, whom the exclusive mode lets through.
  EXPECT_FALSE(OpenSerialPort(pty.SlavePath(), kRate));
  EXPECT_NE(SerialPortProblem(pty.SlavePath()).find("held by another program"), std::string::npos);

  CloseSerialPort(port);
  EXPECT_FALSE(port);
  // The exclusive mode is cleared again: the device stays open on its far side and must be
  // openable by the next user.
  EXPECT_FALSE(probe.Exclusive());
  EXPECT_EQ(SerialPortProblem(pty.SlavePath()), "");
  EXPECT_TRUE(OpenSerialPort(pty.SlavePath(), kRate));
}

// The worker on the real port: an exchange that completes, and one whose device goes away.
TEST(WorkerOnPty, FrameExchangeAndHangUp) {
  struct Case {
    std::string name;
    bool hangUp;
    std::pair<int, int> final;
  };
  const Bytes request = {0x81, 0, 0, 0, 0, 0, 0, 0xAA};
  Bytes answer = {0x81, 0x66, 0x27, 0x03, 0x00, 0, 0, 0};
  answer[7] = Crc8(answer.data(), 7);
  for (const auto& c : {Case{"answered", false, {Notify::kDone, 3}},
                        Case{"hang-up mid-read", true, {Notify::kError, Err::kPortIo}}}) {
    bCancel = false;
    PtyPair pty;
    RecordingSink sink;
    Bytes received;
    // The product's own pauses, as on a real line.
    TJobThread worker{sink, 3, pty.SlavePath(), TWorkerEnv{}, [&](TJobThread& w) {
                        w.SendCommand(true, 1, 0, 0, 0, 0, 0, 0);
                        received.assign(w.FRxBuffer.begin(), w.FRxBuffer.begin() + 8);
                      }};
    std::thread far([&] {
      EXPECT_EQ(pty.Read(16), Bytes(16, 0)) << c.name;  // the two wake frames
      EXPECT_EQ(pty.Read(8), request) << c.name;
      if (c.hangUp) {
        std::this_thread::sleep_for(milliseconds(50));
        pty.CloseMaster();
      } else {
        pty.Write(answer);
      }
    });
    EXPECT_EQ(worker.Execute(), c.final) << c.name;
    far.join();
    if (!c.hangUp) {
      EXPECT_EQ(received, answer);
    }
  }
}

TEST(PortOpen, RefusedPaths) {
  TTempDir dir;
  const auto file = dir.Path() / "plain";
  std::ofstream(file) << "not a device";
  struct Case {
    std::string name;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {file.string(), "not a serial port"},
      {dir.Path().string(), std::strerror(EISDIR)},
      {(dir.Path() / "missing").string(), std::strerror(ENOENT)},
      // A bare name lives under /dev.
      {"null", "/dev/null: not a serial port"},
      {"ttyTravikNoSuchPort", "/dev/ttyTravikNoSuchPort: " + std::string(std::strerror(ENOENT))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(OpenSerialPort(c.name, kRate)) << c.name;
    EXPECT_NE(SerialPortProblem(c.name).find(c.problem), std::string::npos)
        << c.name << ": " << SerialPortProblem(c.name);
  }
}

// Runs SerialPortProblem as an unprivileged user (a child process drops root first).
std::string ProblemAsUser(const std::string& path) {
  if (geteuid() != 0) return SerialPortProblem(path);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    const std::string problem = SerialPortProblem(path);
    const ssize_t w = write(pipeFds[1], problem.data(), problem.size());
    _exit(w == static_cast<ssize_t>(problem.size()) ? 0 : 3);
  }
  close(pipeFds[1]);
  std::string problem;
  char buffer[256];
  for (ssize_t r; (r = read(pipeFds[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, r);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? problem : "child failed";
}

// The owning group is named only when joining it would help: when the group may read and write.
TEST(PortOpen, PermissionProblemNamesOwningGroupOnlyWhenItHasAccess) {
  const struct {
    std::filesystem::perms mode;
    bool namesGroup;
  } cases[] = {
      // Neither the owner (the user when the test is not root) nor others may open it.
      {std::filesystem::perms::group_read | std::filesystem::perms::group_write, true},
      {std::filesystem::perms::group_read, false},
      {std::filesystem::perms::none, false},
  };
  // Under /tmp, which every user can pass through, whatever TMPDIR says.
  TTempDir dir("/tmp");
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
  const auto device = dir.Path() / "ttyLocked";
  std::ofstream(device) << "";
  struct stat st {};
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  const group* g = getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);
  const std::string groupText = "group \"" + std::string(g->gr_name) + "\"";
  for (const auto& c : cases) {
    std::filesystem::permissions(device, c.mode);
    const std::string problem = ProblemAsUser(device.string());
    EXPECT_NE(problem.find(std::strerror(EACCES)), std::string::npos) << problem;
    EXPECT_EQ(problem.find(groupText) != std::string::npos, c.namesGroup) << problem;
  }
}

// A port that a process of another user holds exclusively: that user's open files cannot be looked
// at, so the holder is not named, and the reason says that the check could not see every process.
TEST(PortOpen, HolderOfAnotherUserIsNotSeenAndTheReasonSaysSo) {
  if (geteuid() != 0)
    GTEST_SKIP() << "holding the port as another user than the checker needs root";
  PtyPair pty;
  ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0666), 0);
  const TPortHandle port = OpenSerialPort(pty.SlavePath(), kRate);
  ASSERT_TRUE(port);
  EXPECT_EQ(ProblemAsUser(pty.SlavePath()),
            pty.SlavePath() + ": held by another program; the check could not see every process");
}

}  // namespace
