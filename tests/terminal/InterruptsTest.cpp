// The interrupts of the terminal programs on POSIX: a signal reaches the program's reaction on a
// thread of its own, the dispositions before are restored afterwards, and the end of an input pipe
// is told once.
#include "terminal/uInterrupts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "link/uPosixFd.h"

namespace {

using namespace std::chrono_literals;

// Counts the calls of a reaction and waits for them.
class TCalls {
 public:
  void Call() {
    const std::lock_guard lock(FMutex);
    ++FiCount;
    FThread = std::this_thread::get_id();
    FChanged.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, 5s, [&] { return FiCount >= count; });
  }
  int Count() {
    const std::lock_guard lock(FMutex);
    return FiCount;
  }
  std::thread::id Thread() {
    const std::lock_guard lock(FMutex);
    return FThread;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FiCount = 0;
  std::thread::id FThread;
};

std::atomic<int> gEarlierHandlerCalls{0};
extern "C" void EarlierHandler(int) {
  gEarlierHandlerCalls.fetch_add(1);
}

// Installs EarlierHandler for `signal` while it lives, as a program's own disposition before.
class TEarlierHandler {
 public:
  explicit TEarlierHandler(int signal) : FiSignal(signal) {
    struct sigaction action {};
    action.sa_handler = EarlierHandler;
    sigemptyset(&action.sa_mask);
    sigaction(FiSignal, &action, &FPrevious);
  }
  ~TEarlierHandler() { sigaction(FiSignal, &FPrevious, nullptr); }
  TEarlierHandler(const TEarlierHandler&) = delete;
  TEarlierHandler& operator=(const TEarlierHandler&) = delete;

 private:
  int FiSignal;
  struct sigaction FPrevious {};
};

class InterruptSignal : public testing::TestWithParam<int> {};

TEST_P(InterruptSignal, ReachesTheReactionOffTheSignalHandlerAndIsRestoredAfter) {
  const TEarlierHandler earlier(GetParam());
  gEarlierHandlerCalls.store(0);
  TCalls calls;
  {
    const TInterrupts interrupts([&] { calls.Call(); }, 0ms);
    ASSERT_EQ(raise(GetParam()), 0);
    ASSERT_TRUE(calls.WaitFor(1));
    EXPECT_NE(calls.Thread(), std::this_thread::get_id());
    // A second interrupt is told again: a station cancels what started since the first.
    ASSERT_EQ(raise(GetParam()), 0);
    ASSERT_TRUE(calls.WaitFor(2));
  }
  EXPECT_EQ(gEarlierHandlerCalls.load(), 0);
  ASSERT_EQ(raise(GetParam()), 0);
  EXPECT_EQ(gEarlierHandlerCalls.load(), 1);
  EXPECT_EQ(calls.Count(), 2);
}

INSTANTIATE_TEST_SUITE_P(CancelSignals, InterruptSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

TEST(IgnoreBrokenPipe, AWriteToAClosedPipeFailsInsteadOfEndingTheProgram) {
  std::array<int, 2> fds{};
  ASSERT_EQ(pipe(fds.data()), 0);
  TPosixFd read(fds[0]);
  const TPosixFd write(fds[1]);
  {
    const TIgnoreBrokenPipe ignore;
    read.Reset();
    errno = 0;
    EXPECT_EQ(::write(write.Get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
  }
  struct sigaction now {};
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Standard input replaced by the read end of a pipe while it lives.
class TStdinPipe {
 public:
  TStdinPipe() {
    std::array<int, 2> fds{};
    if (pipe(fds.data()) != 0) return;
    FSaved = TPosixFd(dup(STDIN_FILENO));
    dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    FWrite = TPosixFd(fds[1]);
  }
  ~TStdinPipe() { dup2(FSaved.Get(), STDIN_FILENO); }
  TStdinPipe(const TStdinPipe&) = delete;
  TStdinPipe& operator=(const TStdinPipe&) = delete;

  bool Valid() const { return FWrite.Valid(); }
  void Write(const char* text) { ASSERT_GT(::write(FWrite.Get(), text, strlen(text)), 0); }
  void Close() { FWrite = TPosixFd(); }

 private:
  TPosixFd FSaved;
  TPosixFd FWrite;
};

TEST(InputEndWatch, TellsTheEndOfThePipeOnceAndNotWhatIsWrittenToIt) {
  TStdinPipe stdinPipe;
  ASSERT_TRUE(stdinPipe.Valid());
  TCalls calls;
  const TInputEndWatch watch([&] { calls.Call(); });
  stdinPipe.Write("anything the station writes\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls.Count(), 0);
  stdinPipe.Close();
  ASSERT_TRUE(calls.WaitFor(1));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls.Count(), 1);
}

TEST(InputEndWatch, LeavesStdinThatIsNoPipeAlone) {
  const TPosixFd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(devNull.Valid());
  const TPosixFd saved(dup(STDIN_FILENO));
  dup2(devNull.Get(), STDIN_FILENO);
  TCalls calls;
  {
    const TInputEndWatch watch([&] { calls.Call(); });
    // /dev/null reads as its end at once: a watch of it would cancel every update.
    std::this_thread::sleep_for(300ms);
  }
  dup2(saved.Get(), STDIN_FILENO);
  EXPECT_EQ(calls.Count(), 0);
}

}  // namespace
