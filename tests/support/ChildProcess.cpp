/*
 * Runs a program as a child process for tests and gathers what they need around it: scratch
 * directories, file contents and a look through /proc. Constructing a TChildProcess turns a
 * TLaunch into file actions, a merged environment and pointer arrays, then spawns. From then on
 * FPid and FStatus hold the state: Running() reaps the child and records FStatus, and Wait(),
 * Signal() and the destructor rely on that record.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

TTempDir::TTempDir(const std::filesystem::path& base) {
  // mkdtemp overwrites the six X characters in place, so the pattern needs a writable buffer and
  // afterwards holds the real directory name.
  std::string pattern = (base / "travik-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  FPath = pattern;
}

TTempDir::~TTempDir() {
  // The error_code overload reports failure instead of throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

// A file that can't be opened reads as an empty string, just like an empty one.
std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "",
  // "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// posix_spawn's file actions, released whatever happens.
class TFileActions {
 public:
  TFileActions() { posix_spawn_file_actions_init(&FActions); }
  ~TFileActions() { posix_spawn_file_actions_destroy(&FActions); }
  TFileActions(const TFileActions&) = delete;
  TFileActions& operator=(const TFileActions&) = delete;
  // Actions run in the child in the order they were added. The path is copied, so a temporary
  // string will do; mode 0600 matters only when O_CREAT makes the file.
  void Open(int fd, const std::string& path, int flags) {
    posix_spawn_file_actions_addopen(&FActions, fd, path.c_str(), flags, 0600);
  }
  void Close(int fd) { posix_spawn_file_actions_addclose(&FActions, fd); }
  const posix_spawn_file_actions_t* Get() const { return &FActions; }

 private:
  posix_spawn_file_actions_t FActions{};
};

std::string NameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// An override "A=1" replaces the inherited A, while a bare "A" removes it: NameOf() returns "A"
// for both, but only entries with '=' are added.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (const auto& o : overrides) {
    if (o.find('=') != std::string::npos) env.push_back(o);
  }
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                        [&](const auto& o) { return NameOf(o) == NameOf(entry); });
    if (!overridden) env.push_back(entry);
  }
  return env;
}

// The pointers borrow the strings' buffers, so the vector must stay alive and unchanged until the
// spawn. The closing null ends the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's attributes, released whatever happens: a new session, so that the child has no
// controlling terminal until it opens one.
class TSpawnAttributes {
 public:
  TSpawnAttributes() {
    posix_spawnattr_init(&FAttributes);
    posix_spawnattr_setflags(&FAttributes, POSIX_SPAWN_SETSID);
  }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&FAttributes); }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
  const posix_spawnattr_t* Get() const { return &FAttributes; }

 private:
  posix_spawnattr_t FAttributes{};
};

// A spare descriptor through which the child opens its controlling terminal.
constexpr int kTerminalFd = 3;

}  // namespace

TChildProcess::TChildProcess(const TLaunch& launch) {
  TFileActions actions;
  // A FIFO is opened for reading only: the test holds its writing end, whose close the child must
  // see as the end of its input.
  struct stat input {};
  const bool fifo = stat(launch.stdinPath.c_str(), &input) == 0 && S_ISFIFO(input.st_mode);
  // O_NOCTTY keeps a terminal used as stdin from becoming the controlling one; only
  // controllingTerminal decides that.
  actions.Open(STDIN_FILENO, launch.stdinPath, (fifo ? O_RDONLY : O_RDWR) | O_NOCTTY);
  actions.Open(STDOUT_FILENO, launch.stdoutPath.string(), O_WRONLY | O_CREAT | O_TRUNC);
  actions.Open(STDERR_FILENO, launch.stderrPath.string(), O_WRONLY | O_CREAT | O_TRUNC);
  if (!launch.controllingTerminal.empty()) {
    // The first terminal a session leader opens without O_NOCTTY becomes its controlling terminal,
    // and stays so when the descriptor is closed again.
    actions.Open(kTerminalFd, launch.controllingTerminal, O_RDWR);
    actions.Close(kTerminalFd);
  }
  const TSpawnAttributes attributes;
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> env = Environment(launch.env);
  const auto argvp = Pointers(argv);
  const auto envp = Pointers(env);
  // The program path is used as given, without a PATH search, and an empty argv throws from at().
  // Errors come back as the return value, not through errno.
  const int error = posix_spawn(&FPid, argv.at(0).c_str(), actions.Get(), attributes.Get(),
                                argvp.data(), envp.data());
  if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");
}

TChildProcess::~TChildProcess() {
  // Running() comes first because it reaps a child that has already exited; the wait after SIGKILL
  // then collects the killed one, so that no zombie stays behind.
  if (Running()) {
    kill(FPid, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

// Reaping happens inside the Running() predicate. The result is empty if no exit status has been
// collected by then.
std::optional<int> TChildProcess::Wait(std::chrono::milliseconds timeout) {
  WaitFor([this] { return !Running(); }, timeout);
  return FStatus;
}

void TChildProcess::Signal(int sig) const {
  // Once the child is reaped, the system may give its pid to another process, so nothing is sent
  // after FStatus is set.
  if (!FStatus) kill(FPid, sig);
}

bool TChildProcess::Running() {
  if (FStatus) return false;
  int status = 0;
  if (waitpid(FPid, &status, WNOHANG) != FPid) return true;
  // Death by signal is mapped as shells do it: exit code 3 stays 3, SIGKILL (9) becomes 137.
  FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::set<int> RunningProcesses(const std::string& program, const std::string& part) {
  std::set<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadFileText(entry.path() / "cmdline");
    // Arguments in cmdline are separated by NUL bytes; as spaces, they let part span several
    // arguments, as in "sleep 600". The program must match from the start of the line, but only as
    // a prefix.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.rfind(program, 0) == 0 && cmdline.find(part) != std::string::npos) {
      pids.insert(std::stoi(name));
    }
  }
  return pids;
}

// Only describes the launch; path is held open as the stdin of a sleep once a TChildProcess is
// built from it, until that child ends or 600 seconds pass.
TChildProcess::TLaunch HoldOpen(const std::string& path) {
  TChildProcess::TLaunch launch;
  launch.argv = {"/bin/sleep", "600"};
  launch.stdinPath = path;
  return launch;
}
