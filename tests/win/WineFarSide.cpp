// The far side of the COM ports of a Windows test program under Wine. Creates one pseudo-terminal
// per port, maps the port to it in the Wine prefix (HKLM\Software\Wine\Ports), restarts the
// prefix's wineserver so that the mapping counts, and runs the program. The program asks for what
// the far side is to do by lines on its standard error and reads the answers on its standard input:
//
//   @far PORT write HEX      the bytes arrive at the port          -> ok | fail
//   @far PORT read N MS      up to N bytes the port wrote, MS ms   -> HEX | -
//   @far PORT waiting        bytes in the port's input queue       -> count
//   @far PORT settings       the line settings of the device       -> name=value ...
//   @far PORT hangup         the far side closes                   -> ok
//
// Every other line of its standard error is passed on. The exit status is the program's.
//
//   travik-wine-far-side [--port COMn]... [--missing COMn]... -- wine PROGRAM.exe [ARG...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/PtyPair.h"
#include "tests/win/FarSideHex.h"

extern char** environ;

namespace {

using Bytes = PtyPair::Bytes;

// A path that names no device: a port mapped to it exists in the registry but cannot be opened.
constexpr const char* kMissingDevice = "/dev/travik-no-such-device";

struct TFarPort {
  std::unique_ptr<PtyPair> pty;
  int probe = -1;  // a descriptor on the port's device: its settings and input queue
};

// Runs a Wine tool quietly and returns its exit status.
int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Wine() {
  const char* wine = std::getenv("WINE");
  return wine ? wine : "wine";
}

std::string WineServer() {
  const char* server = std::getenv("WINESERVER");
  return server ? server : "wineserver";
}

bool MapPort(const std::string& port, const std::string& device) {
  return Run({Wine(), "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", port, "/d", device,
              "/f"}) == 0;
}

int BaudOf(speed_t speed) {
  switch (speed) {
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return -1;
  }
}

std::string Settings(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return "fail";
  std::ostringstream out;
  const auto flag = [&](const char* name, bool set) { out << ' ' << name << '=' << int(set); };
  out << "ispeed=" << BaudOf(cfgetispeed(&tio)) << " ospeed=" << BaudOf(cfgetospeed(&tio));
  flag("cs8", (tio.c_cflag & CSIZE) == CS8);
  flag("parenb", tio.c_cflag & PARENB);
  flag("cstopb", tio.c_cflag & CSTOPB);
  flag("crtscts", tio.c_cflag & CRTSCTS);
  flag("ixon", tio.c_iflag & IXON);
  flag("ixoff", tio.c_iflag & IXOFF);
  flag("icrnl", tio.c_iflag & ICRNL);
  flag("istrip", tio.c_iflag & ISTRIP);
  flag("opost", tio.c_oflag & OPOST);
  flag("icanon", tio.c_lflag & ICANON);
  flag("echo", tio.c_lflag & ECHO);
  flag("isig", tio.c_lflag & ISIG);
  return out.str();
}

std::string Answer(std::map<std::string, TFarPort>& ports, const std::string& line) {
  std::istringstream in(line);
  std::string tag, name, verb;
  in >> tag >> name >> verb;
  const auto it = ports.find(name);
  if (it == ports.end() || !it->second.pty) return "fail";
  TFarPort& port = it->second;
  if (verb == "write") {
    std::string hex;
    in >> hex;
    return port.pty->Write(Unhex(hex)) ? "ok" : "fail";
  }
  if (verb == "read") {
    std::size_t n = 0;
    long ms = 0;
    in >> n >> ms;
    return Hex(port.pty->Read(n, std::chrono::milliseconds(ms)));
  }
  if (verb == "waiting") {
    int n = 0;
    return ioctl(port.probe, FIONREAD, &n) == 0 ? std::to_string(n) : "fail";
  }
  if (verb == "settings") return Settings(port.probe);
  if (verb == "hangup") {
    close(port.probe);
    port.probe = -1;
    port.pty.reset();
    return "ok";
  }
  return "fail";
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, TFarPort> ports;
  std::vector<std::string> missing;
  int i = 1;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) break;
    if (option == "--port") {
      ports[argv[++i]];
    } else if (option == "--missing") {
      missing.push_back(argv[++i]);
    }
  }
  if (i >= argc - 1) {
    std::fprintf(stderr, "usage: %s [--port COMn]... [--missing COMn]... -- COMMAND...\n", argv[0]);
    return 2;
  }
  for (auto& [name, port] : ports) {
    port.pty = std::make_unique<PtyPair>();
    port.probe = open(port.pty->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port.probe < 0 || !MapPort(name, port.pty->SlavePath())) {
      std::fprintf(stderr, "far side: %s cannot be set up\n", name.c_str());
      return 1;
    }
  }
  for (const auto& name : missing) {
    if (!MapPort(name, kMissingDevice)) return 1;
  }
  // The port map is read when the wineserver starts.
  Run({WineServer(), "-k"});
  Run({WineServer(), "-w"});

  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDERR_FILENO);
  std::vector<char*> args(argv + i + 1, argv + argc);
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);

  FILE* requests = fdopen(fromChild[0], "r");
  FILE* answers = fdopen(toChild[1], "w");
  char* line = nullptr;
  std::size_t capacity = 0;
  for (ssize_t n; (n = getline(&line, &capacity, requests)) > 0;) {
    std::string text(line, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.rfind("@far ", 0) != 0) {
      std::fprintf(stderr, "%s\n", text.c_str());
      continue;
    }
    std::fprintf(answers, "%s\n", Answer(ports, text).c_str());
    std::fflush(answers);
  }
  std::free(line);
  std::fclose(requests);
  std::fclose(answers);
  int status = 0;
  waitpid(pid, &status, 0);
  for (auto& [name, port] : ports) {
    if (port.probe >= 0) close(port.probe);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
