#include "tests/support/Ser2net.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "link/uPosixFd.h"

namespace {

using namespace std::chrono_literals;

// Bounds both the wait for the accepters and the wait for the end after a kill.
constexpr auto kStartTimeout = 10s;
// /proc/net/tcp: 127.0.0.1 as it is shown, and the state of a listening socket and of a connection.
constexpr const char* kLoopbackHex = "0100007F";
constexpr const char* kListen = "0A";
constexpr const char* kEstablished = "01";

struct TTcpRow {
  std::string localAddress;
  int localPort;
  std::string remoteAddress;
  int remotePort;
  std::string state;
  int rxQueue;
  std::string inode;
};

std::vector<TTcpRow> TcpRows() {
  std::vector<TTcpRow> rows;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const auto colon = [](const std::string& s) { return s.find(':'); };
    if (colon(local) == std::string::npos || colon(remote) == std::string::npos ||
        colon(queues) == std::string::npos) {
      continue;
    }
    rows.push_back(
        {local.substr(0, colon(local)), std::stoi(local.substr(colon(local) + 1), nullptr, 16),
         remote.substr(0, colon(remote)), std::stoi(remote.substr(colon(remote) + 1), nullptr, 16),
         state, std::stoi(queues.substr(colon(queues) + 1), nullptr, 16), inode});
  }
  return rows;
}

// The inodes of the sockets that process `pid` holds ("socket:[INODE]" in /proc/PID/fd).
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    const std::string target = std::filesystem::read_symlink(it->path(), linkEc).string();
    if (target.rfind("socket:[", 0) == 0 && target.back() == ']') {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// Who listens on loopback port `port`: nobody, the server process `pid`, or another process.
enum class TListener { kNobody, kServer, kOther };

TListener ListenerOf(int port, const std::set<std::string>& serverSockets) {
  for (const auto& row : TcpRows()) {
    if (row.localAddress == kLoopbackHex && row.localPort == port && row.state == kListen) {
      return serverSockets.count(row.inode) != 0 ? TListener::kServer : TListener::kOther;
    }
  }
  return TListener::kNobody;
}

// Free ports are picked before ser2net binds them: a test running beside this one may take one
// first, and the server would then be reached through the other's accepter. So many tries with
// fresh ports.
constexpr int kStartTries = 5;

}  // namespace

int FreeLoopbackPort() {
  TPosixFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in address is still 0, which lets the kernel choose a free one; getsockname then
  // fills in the number chosen.
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind");
  }
  return ntohs(address.sin_port);
}

int ClientReceiveQueue(int serverPort) {
  for (const auto& row : TcpRows()) {
    // The client's own socket has the server as its remote end. The server's socket for the same
    // connection has that port on the local side, so its queue is not the one returned.
    if (row.remoteAddress == kLoopbackHex && row.remotePort == serverPort &&
        row.state == kEstablished) {
      return row.rxQueue;
    }
  }
  return -1;
}

TSer2net::TSer2net(const std::filesystem::path& folder, const std::string& device)
    : TSer2net(folder, std::vector<std::string>{device}) {}

TSer2net::TSer2net(const std::filesystem::path& folder, const std::vector<std::string>& devices) {
  std::string failure;
  for (int attempt = 0; attempt < kStartTries; ++attempt) {
    failure = Start(folder, devices);
    if (failure.empty()) return;
    Stop();
  }
  throw std::runtime_error("ser2net did not start: " + failure);
}

std::string TSer2net::Start(const std::filesystem::path& folder,
                            const std::vector<std::string>& devices) {
  FRfc2217Ports.clear();
  FRawPorts.clear();
  std::set<int> taken;
  const auto freePort = [&] {
    int port = 0;
    do {
      port = FreeLoopbackPort();
    } while (!taken.insert(port).second);
    return port;
  };
  const auto config = folder / "ser2net.yaml";
  {
    std::ofstream out(config);
    const auto connection = [&](const std::string& alias, const std::string& accepter,
                                const std::string& device) {
      out << "connection: &" << alias << "\n"
          << "  accepter: " << accepter << "\n"
          << "  connector: serialdev," << device << ",9600n81,local\n"
          << "  options:\n"
          << "    kickolduser: false\n";
    };
    for (std::size_t i = 0; i < devices.size(); ++i) {
      FRfc2217Ports.push_back(freePort());
      FRawPorts.push_back(freePort());
      connection("rfc2217_" + std::to_string(i),
                 "telnet(rfc2217),tcp(nodelay),127.0.0.1," + std::to_string(FRfc2217Ports.back()),
                 devices[i]);
      connection("raw_" + std::to_string(i),
                 "tcp(nodelay),127.0.0.1," + std::to_string(FRawPorts.back()), devices[i]);
    }
  }
  TChildProcess::TLaunch launch;
  launch.argv = {"/usr/sbin/ser2net", "-d", "-u", "-c", config.string()};
  launch.stdoutPath = folder / "ser2net.out";
  launch.stderrPath = folder / "ser2net.err";
  FProcess = std::make_unique<TChildProcess>(launch);
  std::vector<int> ports = FRfc2217Ports;
  ports.insert(ports.end(), FRawPorts.begin(), FRawPorts.end());
  bool bTakenByOther = false;
  const auto allListening = [&] {
    const std::set<std::string> sockets = SocketInodes(FProcess->Pid());
    for (const int port : ports) {
      const TListener listener = ListenerOf(port, sockets);
      if (listener == TListener::kOther) bTakenByOther = true;
      if (listener != TListener::kServer) return false;
    }
    return true;
  };
  const bool up = WaitFor([&] { return !FProcess->Running() || bTakenByOther || allListening(); },
                          kStartTimeout);
  if (up && FProcess->Running() && !bTakenByOther) return {};
  if (bTakenByOther) return "a port was taken by another process";
  return ReadFileText(launch.stdoutPath) + ReadFileText(launch.stderrPath);
}

TSer2net::~TSer2net() {
  Stop();
}

void TSer2net::Signal(int sig) const {
  if (FProcess) FProcess->Signal(sig);
}

void TSer2net::Stop() {
  if (!FProcess) return;
  // SIGKILL also ends a server that SIGSTOP has frozen.
  FProcess->Signal(SIGKILL);
  FProcess->Wait(kStartTimeout);
  FProcess.reset();
}
