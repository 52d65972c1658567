#include "station/uStationChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace {

constexpr std::size_t kReadChunk = 4096;

struct TPipe {
  TPosixFd read;
  TPosixFd write;
};

TPipe MakePipe() {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  return {TPosixFd(fds[0]), TPosixFd(fds[1])};
}

// Reads what `fd` holds without blocking and appends it to `pending`; false at end of file or on a
// failure other than "nothing there yet".
bool Drain(int fd, std::string& pending) {
  std::array<char, kReadChunk> buffer{};
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// In the forked child, before exec: only async-signal-safe calls. Never returns.
[[noreturn]] void ExecChild(const std::vector<char*>& argv, int in, int out, int err, int report,
                            pid_t parent) {
  // The station's own signal mask (it takes its signals from a signalfd) and ignored SIGPIPE
  // would be inherited through exec; the update program needs the defaults.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // A station that dies without cancelling its children still cancels them.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
  }
  execv(argv[0], argv.data());
  const int error = errno;
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

}  // namespace

TStationChild::TStationChild(const std::vector<std::string>& argv) {
  // Every end is close-on-exec: a child holding the write end of another's stdin would keep that
  // one from ever seeing its end.
  TPipe in = MakePipe();
  TPipe out = MakePipe();
  TPipe err = MakePipe();
  // Closed by a successful exec; carries errno when the start fails.
  TPipe report = MakePipe();
  std::vector<std::string> copies = argv;
  std::vector<char*> pointers;
  for (auto& arg : copies) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t parent = getpid();
  FPid = fork();
  if (FPid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (FPid == 0) {
    ExecChild(pointers, in.read.Get(), out.write.Get(), err.write.Get(), report.write.Get(),
              parent);
  }

  in.read.Reset();
  out.write.Reset();
  err.write.Reset();
  report.write.Reset();
  int error = 0;
  ssize_t n = 0;
  do {
    n = read(report.read.Get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    throw std::system_error(error, std::generic_category(), "exec " + argv.at(0));
  }
  for (int fd : {out.read.Get(), err.read.Get()}) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  FIn = std::move(in.write);
  FOut = std::move(out.read);
  FErr = std::move(err.read);
}

TStationChild::~TStationChild() {
  if (FPid > 0 && !FStatus) {
    kill(FPid, SIGKILL);
    int status = 0;
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::vector<std::string> TStationChild::ReadOut() {
  std::vector<std::string> lines;
  if (!FOut.Valid()) return lines;
  const bool open = Drain(FOut.Get(), FOutPending);
  for (auto end = FOutPending.find('\n'); end != std::string::npos; end = FOutPending.find('\n')) {
    lines.push_back(FOutPending.substr(0, end));
    FOutPending.erase(0, end + 1);
  }
  if (!open) {
    if (!FOutPending.empty()) lines.push_back(std::move(FOutPending));
    FOutPending.clear();
    FOut.Reset();
  }
  return lines;
}

void TStationChild::ReadErr() {
  if (!FErr.Valid()) return;
  const bool open = Drain(FErr.Get(), FErrPending);
  for (auto end = FErrPending.find('\n'); end != std::string::npos; end = FErrPending.find('\n')) {
    if (end > 0) FsLastErr = FErrPending.substr(0, end);
    FErrPending.erase(0, end + 1);
  }
  if (!open) {
    if (!FErrPending.empty()) FsLastErr = FErrPending;
    FErrPending.clear();
    FErr.Reset();
  }
}

bool TStationChild::Reap() {
  if (FStatus) return true;
  int status = 0;
  const pid_t pid = waitpid(FPid, &status, WNOHANG);
  if (pid != FPid) return false;
  FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

void TStationChild::Signal(int sig) const {
  if (FPid > 0 && !FStatus) kill(FPid, sig);
}
