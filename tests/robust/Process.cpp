/*
 * Runs a program as a forked child with redirected standard streams. The constructor forks and
 * execs, Wait polls until the program ends or the deadline passes, and Stop signals and reaps.
 * Reaping sets pid_ to -1, which turns later calls into no-ops.
 */
#include "tests/robust/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollPause = std::chrono::milliseconds(10);

void Redirect(const std::string& path, int flags, int target) {
  const int fd = open(path.c_str(), flags, 0600);
  // 126 means a failed redirection, 127 below a failed exec.
  if (fd < 0) _exit(126);
  dup2(fd, target);
  close(fd);
}

}  // namespace

Process::Process(const Options& options) {
  pid_ = fork();
  // The parent leaves here, as does a failed fork: pid_ is then -1 and Wait returns nullopt at
  // once.
  if (pid_ != 0) return;
  Redirect(options.stdinPath, O_RDWR, STDIN_FILENO);
  Redirect(options.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
  Redirect(options.stderrPath, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
  // putenv keeps the pointer, which is fine here: options outlives the execv.
  for (const auto& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> argv;
  for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

Process::~Process() {
  if (pid_ > 0) Stop(SIGKILL);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (Clock::now() >= deadline) {
      Stop(SIGKILL);
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  return std::nullopt;
}

void Process::Stop(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}
