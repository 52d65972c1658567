// The terminal calls of travik-update on POSIX systems: /dev/tty, TIOCGWINSZ and the signals.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "cli/uCliTerminal.h"
#include "link/uGlobals.h"
#include "link/uPosixFd.h"

namespace {

// Set by SIGINT, SIGTERM or SIGHUP and never cleared.
std::atomic<bool> gSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "stored from a signal handler");

extern "C" void OnCancelSignal(int) {
  gSignalled.store(true);
  bCancel.store(true);
}

bool StdinIsPipe() {
  struct stat info {};
  return fstat(STDIN_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// How often the watch of standard input looks whether it is to stop.
constexpr int kInputPollMs = 100;

void RequestCancel() {
  gSignalled.store(true);
  bCancel.store(true);
}

// The dispositions that TCancelOnInterrupt replaces, for SIGINT, SIGTERM, SIGHUP and SIGPIPE.
std::array<struct sigaction, 4> gOldActions{};

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t r = write(fd, text.data() + done, text.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

std::optional<std::string> AskOnControllingTerminal(const std::string& question) {
  // /dev/tty is the controlling terminal itself; opening it fails when the process has none.
  const TPosixFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.Valid()) return std::nullopt;
  if (!WriteAll(tty.Get(), question)) return std::string();
  std::string answer;
  for (;;) {
    char c = 0;
    const ssize_t r = read(tty.Get(), &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || c == '\n') break;
    answer += c;
  }
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  const int fd = fileno(stream);
  if (fd < 0 || !isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool StdinIsTerminal() {
  return isatty(STDIN_FILENO) != 0;
}

bool StderrShowsProgressBar() {
  return isatty(STDERR_FILENO) != 0;
}

bool CancelRequested() {
  return gSignalled.load();
}

TCancelAtInputEnd::TCancelAtInputEnd() {
  if (!StdinIsPipe()) return;
  FWatcher = std::thread([this] {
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
        RequestCancel();
        return;
      }
    }
  });
}

TCancelAtInputEnd::~TCancelAtInputEnd() {
  FbStop.store(true);
  if (FWatcher.joinable()) FWatcher.join();
}

TCancelOnInterrupt::TCancelOnInterrupt() {
  struct sigaction cancel {};
  cancel.sa_handler = OnCancelSignal;
  sigemptyset(&cancel.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &cancel, &gOldActions[0]);
  sigaction(SIGTERM, &cancel, &gOldActions[1]);
  // The terminal went away (a closed window, a lost ssh link): the update is cancelled, so the
  // port is given back and the record written, rather than the program dying mid-programming.
  sigaction(SIGHUP, &cancel, &gOldActions[2]);
  sigaction(SIGPIPE, &ignore, &gOldActions[3]);
}

TCancelOnInterrupt::~TCancelOnInterrupt() {
  sigaction(SIGINT, &gOldActions[0], nullptr);
  sigaction(SIGTERM, &gOldActions[1], nullptr);
  sigaction(SIGHUP, &gOldActions[2], nullptr);
  sigaction(SIGPIPE, &gOldActions[3], nullptr);
}
