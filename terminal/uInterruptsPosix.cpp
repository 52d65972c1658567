// Signals on POSIX systems: a handler may only make async-signal-safe calls, so it writes one byte
// into a pipe; a thread of the program reads it and calls the program's reaction.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "link/uPosixFd.h"
#include "terminal/uInterrupts.h"

namespace {

constexpr std::array kCancelSignals = {SIGINT, SIGTERM, SIGHUP};

// What goes through the pipe: a signal, or the end of the watch.
constexpr char kSignalled = 's';
constexpr char kStop = 'x';

// The write end of the pipe while a TInterrupts lives; -1 otherwise.
std::atomic<int> gSignalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void OnSignal(int) {
  const int saved = errno;
  const int fd = gSignalPipe.load();
  if (fd >= 0) (void)!write(fd, &kSignalled, 1);
  errno = saved;
}

// How often the watch of standard input looks whether it is to stop.
constexpr int kInputPollMs = 100;

bool StdinIsPipe() {
  struct stat info {};
  return fstat(STDIN_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

}  // namespace

class TInterrupts::TImpl {
 public:
  explicit TImpl(std::function<void()> onInterrupt) {
    std::array<int, 2> fds{};
    // Close-on-exec: no child inherits either end. Non-blocking: a handler never waits on a full
    // pipe, and the drain stops when it is empty.
    if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;
    FRead = TPosixFd(fds[0]);
    FWrite = TPosixFd(fds[1]);
    FWatcher = std::thread([this, onInterrupt = std::move(onInterrupt)] { Watch(onInterrupt); });
    gSignalPipe.store(FWrite.Get());
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kCancelSignals.size(); ++i) {
      sigaction(kCancelSignals[i], &action, &FPrevious[i]);
    }
  }

  ~TImpl() {
    if (!FWrite.Valid()) return;
    for (std::size_t i = 0; i < kCancelSignals.size(); ++i) {
      sigaction(kCancelSignals[i], &FPrevious[i], nullptr);
    }
    gSignalPipe.store(-1);
    while (write(FWrite.Get(), &kStop, 1) < 0 && errno == EINTR) {
    }
    FWatcher.join();
  }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

 private:
  void Watch(const std::function<void()>& onInterrupt) {
    for (;;) {
      pollfd in{FRead.Get(), POLLIN, 0};
      const int n = poll(&in, 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      std::array<char, 64> bytes{};
      bool bSignalled = false;
      bool bStop = false;
      ssize_t r = 0;
      while ((r = read(FRead.Get(), bytes.data(), bytes.size())) > 0) {
        for (ssize_t i = 0; i < r; ++i) (bytes[i] == kStop ? bStop : bSignalled) = true;
      }
      if (bStop) return;
      if (bSignalled) onInterrupt();
    }
  }

  TPosixFd FRead;
  TPosixFd FWrite;
  std::thread FWatcher;
  std::array<struct sigaction, kCancelSignals.size()> FPrevious{};
};

TInterrupts::TInterrupts(std::function<void()> onInterrupt, std::chrono::milliseconds)
    : FImpl(std::make_unique<TImpl>(std::move(onInterrupt))) {}

TInterrupts::~TInterrupts() = default;

namespace {

struct sigaction gPreviousPipeAction {};

}  // namespace

TIgnoreBrokenPipe::TIgnoreBrokenPipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &gPreviousPipeAction);
}

TIgnoreBrokenPipe::~TIgnoreBrokenPipe() {
  sigaction(SIGPIPE, &gPreviousPipeAction, nullptr);
}

TInputEndWatch::TInputEndWatch(std::function<void()> onEnd) {
  if (!StdinIsPipe()) return;
  FWatcher = std::thread([this, onEnd = std::move(onEnd)] {
    std::array<char, 256> discarded{};
    while (!FbStop.load()) {
      pollfd in{STDIN_FILENO, POLLIN, 0};
      const int n = poll(&in, 1, kInputPollMs);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) continue;
      // Whatever is written to the pipe is not for us; its end is.
      const ssize_t r = read(STDIN_FILENO, discarded.data(), discarded.size());
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        onEnd();
        return;
      }
    }
  });
}

TInputEndWatch::~TInputEndWatch() {
  FbStop.store(true);
  if (FWatcher.joinable()) FWatcher.join();
}
