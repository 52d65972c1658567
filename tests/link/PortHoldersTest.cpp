// Finding the other processes that hold a serial device open: real processes on a real
// pseudo-terminal, and a made-up process table for the cases that a test cannot stage for real.
#include "link/uPortHolders.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PtyPair.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
constexpr int kMaxInheritedFd = 1024;

std::vector<TPortHolder> Holders(const std::string& path) {
  return FindPortHolders(path).holders;
}

// Another name of the same device, as a symbolic link and (for root) as a second device node.
TEST(PortHolders, HolderFoundByNameAndNumberUnderEveryNameOfTheDevice) {
  PtyPair pty;
  TChildProcess holder(HoldOpen(pty.SlavePath()));
  const std::vector<TPortHolder> expected = {{holder.Pid(), "sleep"}};
  EXPECT_EQ(Holders(pty.SlavePath()), expected);
  EXPECT_EQ(HoldersText(Holders(pty.SlavePath())),
            "held by sleep, process " + std::to_string(holder.Pid()));

  TTempDir dir;
  const fs::path link = dir.Path() / "ttyLogger";
  fs::create_symlink(pty.SlavePath(), link);
  EXPECT_EQ(Holders(link.string()), expected);
  if (geteuid() == 0) {
    struct stat node {};
    ASSERT_EQ(stat(pty.SlavePath().c_str(), &node), 0);
    const fs::path twin = dir.Path() / "ttyTwin";
    ASSERT_EQ(mknod(twin.c_str(), S_IFCHR | 0600, node.st_rdev), 0);
    EXPECT_EQ(Holders(twin.string()), expected);
  }

  holder.Signal(SIGKILL);
  ASSERT_TRUE(holder.Wait(seconds(10)));
  EXPECT_TRUE(Holders(pty.SlavePath()).empty());
}

// This process's own descriptors are the port itself or its tests' probes, never a rival.
TEST(PortHolders, ThisProcessDoesNotCount) {
  PtyPair pty;
  const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Holders(pty.SlavePath()).empty());
  close(fd);
}

// A child that creates a pseudo-terminal of its own and holds both its sides (as the simulated
// logger does) and, besides, the device `other`. Killed and reaped at the end.
class FarEnd {
 public:
  explicit FarEnd(const std::string& other) {
    std::array<int, 2> fds{};
    if (pipe(fds.data()) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Nothing inherited: the test's own pseudo-terminal master would make it that one's far end.
      for (int fd = STDERR_FILENO + 1; fd < kMaxInheritedFd; ++fd) {
        if (fd != fds[1]) close(fd);
      }
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      std::array<char, 128> name{};
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
          ptsname_r(master, name.data(), name.size()) != 0 ||
          open(name.data(), O_RDWR | O_NOCTTY) < 0 || open(other.c_str(), O_RDWR | O_NOCTTY) < 0) {
        _exit(1);
      }
      if (write(fds[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) _exit(1);
      for (;;) pause();
    }
    close(fds[1]);
    std::array<char, 128> name{};
    if (read(fds[0], name.data(), name.size()) == static_cast<ssize_t>(name.size())) {
      ownSlave_ = name.data();
    }
    close(fds[0]);
  }
  ~FarEnd() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;
  pid_t Pid() const { return pid_; }
  const std::string& OwnSlave() const { return ownSlave_; }

 private:
  pid_t pid_ = -1;
  std::string ownSlave_;
};

// The process that holds a pseudo-terminal's master is its far end; on another pseudo-terminal,
// whose master it does not hold, the same process is a rival.
TEST(PortHolders, FarEndOfAPseudoTerminalIsNoHolder) {
  PtyPair pty;
  FarEnd farEnd(pty.SlavePath());
  ASSERT_FALSE(farEnd.OwnSlave().empty());
  EXPECT_TRUE(Holders(farEnd.OwnSlave()).empty());
  const std::vector<TPortHolder> holders = Holders(pty.SlavePath());
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].iPid, farEnd.Pid());
}

TEST(PortHolders, NoCharacterDeviceHasNoHolders) {
  TTempDir dir;
  const fs::path file = dir.Path() / "plain";
  std::ofstream(file) << "x";
  for (const fs::path& path : {file, dir.Path() / "missing"}) {
    const TPortHolders found = FindPortHolders(path.string());
    EXPECT_TRUE(found.holders.empty()) << path;
    EXPECT_TRUE(found.bAllSeen) << path;
  }
}

// A made-up process table: /proc/PID/{comm,fd/N,fdinfo/N} with links to real devices.
class FakeProc {
 public:
  // A process whose descriptors link to `targets` (numbered from 3); `info` gives the fdinfo text
  // of some of them.
  void Add(int pid, const std::string& comm, const std::vector<std::string>& targets,
           const std::vector<std::pair<int, std::string>>& info = {}) const {
    const fs::path dir = Dir(pid);
    fs::create_directories(dir / "fd");
    fs::create_directories(dir / "fdinfo");
    std::ofstream(dir / "comm") << comm << "\n";
    int fd = 3;
    for (const std::string& target : targets) {
      fs::create_symlink(target, dir / "fd" / std::to_string(fd++));
    }
    for (const auto& [n, text] : info) std::ofstream(dir / "fdinfo" / std::to_string(n)) << text;
  }
  // A process whose descriptors cannot be listed (here: "fd" is no folder).
  void AddHidden(int pid) const {
    fs::create_directories(Dir(pid));
    std::ofstream(Dir(pid) / "fd") << "";
  }
  // A process that ended while the table was read: its folder is empty.
  void AddEnded(int pid) const { fs::create_directories(Dir(pid)); }
  std::string Root() const { return dir_.Path().string(); }

 private:
  fs::path Dir(int pid) const { return dir_.Path() / std::to_string(pid); }
  TTempDir dir_;
};

unsigned PtyIndexOf(const std::string& slave) {
  struct stat node {};
  stat(slave.c_str(), &node);
  return (major(node.st_rdev) - 136) * 256 + minor(node.st_rdev);
}

TEST(PortHolders, MadeUpProcessTable) {
  PtyPair pty;
  const std::string port = pty.SlavePath();
  const std::string index = std::to_string(PtyIndexOf(port));
  const std::string otherIndex = std::to_string(PtyIndexOf(port) + 1);
  FakeProc proc;
  proc.Add(812, "ModemManager", {"/dev/null", port});
  proc.Add(90, "minicom", {port});
  proc.Add(100, "bash", {"/dev/null"});
  proc.AddEnded(120);
  proc.Add(130, "travik-sim", {"/dev/ptmx", port}, {{3, "pos:\t0\ntty-index:\t" + index + "\n"}});
  proc.Add(140, "socat", {"/dev/ptmx", port}, {{3, "pos:\t0\ntty-index:\t" + otherIndex + "\n"}});
  // A kernel that does not say which pseudo-terminal a master belongs to: it may be this one's.
  proc.Add(150, "old-sim", {"/dev/ptmx", port}, {{3, "pos:\t0\n"}});
  fs::create_directories(fs::path(proc.Root()) / "self");

  TPortHolders found = FindPortHolders(port, proc.Root());
  const std::vector<TPortHolder> expected = {
      {90, "minicom"}, {140, "socat"}, {812, "ModemManager"}};
  EXPECT_EQ(found.holders, expected);
  EXPECT_TRUE(found.bAllSeen);
  EXPECT_EQ(HoldersText(found.holders),
            "held by minicom, process 90 and socat, process 140 and ModemManager, process 812");

  proc.AddHidden(700);
  found = FindPortHolders(port, proc.Root());
  EXPECT_EQ(found.holders, expected);
  EXPECT_FALSE(found.bAllSeen);

  found = FindPortHolders(port, proc.Root() + "/missing");
  EXPECT_TRUE(found.holders.empty());
  EXPECT_FALSE(found.bAllSeen);
}

TEST(PortHolders, HolderWithoutAKnownNameIsNamedByItsNumber) {
  EXPECT_EQ(HoldersText({{42, ""}}), "held by process 42");
  EXPECT_EQ(HoldersText({}), "");
}

}  // namespace
