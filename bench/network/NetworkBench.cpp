// One travik-station updating N simulated loggers at once, each paced at 9600 baud, once on their
// pseudo-terminals directly ("local") and once through a serial server that speaks RFC 2217
// ("rfc2217": one ser2net on loopback, one accepter per logger in front of its pseudo-terminal),
// for N = 1, 16 and 64 (or the counts given on the command line).
//
// Usage: network_bench [N...]
//
// Reported per kind and count: the station's wall time, its ratio network / local for the same
// count and its ratio to one logger of the same kind (targets: at most 1.02 each, marked PASS or
// MISS), the CPU time per update of the station and its travik-update children (user + system,
// from the reaped process tree) and of ser2net, and the peak resident memory (VmHWM) of the
// station, of its largest child and of ser2net. The simulated loggers are not counted: they stand
// for the hardware. A missed target is reported and leaves the exit status alone; the status is
// non-zero only when an update did not succeed or the bench could not set up a run.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/StationRun.h"
#include "link/uPosixFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kMaxNetworkSlowdown = 1.02;
constexpr double kMaxBatchSlowdown = 1.02;
constexpr auto kServerStartTimeout = 10s;
constexpr const char* kServerProgram = "/usr/sbin/ser2net";

bool Bindable(int port) {
  const TPosixFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return fd.Valid() && bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// `count` free loopback ports below the range the system hands out to outgoing connections, so
// that no client elsewhere on the machine takes one of them between two runs.
std::vector<int> ServerPorts(int count) {
  int lowest = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lowest;
  std::vector<int> ports;
  for (int port = lowest - 1; port > 1024 && int(ports.size()) < count; --port) {
    if (Bindable(port)) ports.push_back(port);
  }
  if (int(ports.size()) < count) throw std::runtime_error("not enough free loopback ports");
  return ports;
}

// The loopback ports listening now (/proc/net/tcp: 127.0.0.1 is 0100007F, listening is state 0A).
std::set<int> ListeningPorts() {
  std::set<int> ports;
  std::ifstream in("/proc/net/tcp");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.rfind("0100007F:", 0) == 0) {
      ports.insert(std::stoi(local.substr(9), nullptr, 16));
    }
  }
  return ports;
}

// user + system CPU seconds of a process and all its threads so far.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  // After the name: state (field 3) ... utime (14) and stime (15), in clock ticks.
  std::vector<std::string> field(13);
  for (auto& f : field) fields >> f;
  return double(std::stoll(field[11]) + std::stoll(field[12])) / double(sysconf(_SC_CLK_TCK));
}

// One ser2net configuration for all loggers: an RFC 2217 accepter per logger on a loopback port,
// in front of the link that the logger's simulator makes to its pseudo-terminal. ser2net opens the
// device when a client connects, so a link need only exist while its logger is updated.
struct TServerConfig {
  fs::path file;
  std::vector<fs::path> links;
  std::vector<int> ports;

  TServerConfig(const fs::path& dir, int loggers) : file(dir / "ser2net.yaml") {
    fs::create_directories(dir / "ports");
    ports = ServerPorts(loggers);
    std::ofstream out(file);
    for (int i = 0; i < loggers; ++i) {
      links.push_back(dir / "ports" / ("logger" + std::to_string(i)));
      out << "connection: &logger" << i << "\n"
          << "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," << ports[i] << "\n"
          << "  connector: serialdev," << links[i].string() << ",9600n81,local\n"
          << "  options:\n"
          << "    kickolduser: false\n";
    }
  }
};

// ser2net in the foreground on that configuration, up once all its accepters listen.
class TServer {
 public:
  TServer(const TServerConfig& config, const fs::path& dir) {
    TChildProcess::TLaunch launch;
    launch.argv = {kServerProgram, "-d", "-u", "-c", config.file.string()};
    launch.stdoutPath = dir / "ser2net.out";
    launch.stderrPath = dir / "ser2net.err";
    FProcess = std::make_unique<TChildProcess>(launch);
    const auto allListen = [&] {
      const std::set<int> listening = ListeningPorts();
      return std::all_of(config.ports.begin(), config.ports.end(),
                         [&](int port) { return listening.count(port) != 0; });
    };
    if (!WaitFor([&] { return !FProcess->Running() || allListen(); }, kServerStartTimeout) ||
        !FProcess->Running()) {
      throw std::runtime_error("ser2net did not start: " + ReadFileText(launch.stdoutPath) +
                               ReadFileText(launch.stderrPath));
    }
  }
  ~TServer() {
    FProcess->Signal(SIGTERM);
    FProcess->Wait(kServerStartTimeout);
  }
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  double CpuS() const { return CpuSeconds(FProcess->Pid()); }
  long PeakKb() const { return ::PeakKb(FProcess->Pid()); }

 private:
  std::unique_ptr<TChildProcess> FProcess;
};

struct TRow {
  std::string kind;
  int loggers = 0;
  TStationRun run;
  std::optional<double> serverCpuS;
  long serverPeakKb = 0;
};

// The station on the ports listed in a ports file; its output goes to stderr when an update failed.
TStationRun RunOn(const std::vector<std::string>& ports, const fs::path& dir,
                  const std::string& name) {
  const fs::path list = dir / (name + ".ports");
  {
    std::ofstream out(list);
    for (const auto& port : ports) out << port << "\n";
  }
  const TStationRun run = RunStation(
      TRAVIK_STATION_PATH,
      {"--yes", "--record", (dir / (name + ".jsonl")).string(), "--ports-file", list.string()}, dir,
      name + ".out");
  if (run.status != 0 || run.passed != int(ports.size())) {
    std::fprintf(stderr, "%s: station status %d\n%s", name.c_str(), run.status,
                 ReadFileText(dir / (name + ".out")).c_str());
  }
  return run;
}

TRow RunLocal(int loggers, const fs::path& dir) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> ports;
  for (int i = 0; i < loggers; ++i) {
    sims.push_back(
        std::make_unique<SimProcess>(TRAVIK_SIM_PATH, std::vector<std::string>{"--baud", "9600"}));
    ports.push_back(sims.back()->PortPath());
  }
  return {"local", loggers, RunOn(ports, dir, "local-" + std::to_string(loggers)), {}, 0};
}

TRow RunNetwork(int loggers, const TServerConfig& config, const fs::path& dir) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> urls;
  for (int i = 0; i < loggers; ++i) {
    sims.push_back(std::make_unique<SimProcess>(
        TRAVIK_SIM_PATH,
        std::vector<std::string>{"--baud", "9600", "--link", config.links[i].string()}));
    urls.push_back("rfc2217://127.0.0.1:" + std::to_string(config.ports[i]));
  }
  const TServer server(config, dir);
  const double serverCpuBefore = server.CpuS();
  TRow row{"rfc2217", loggers, RunOn(urls, dir, "rfc2217-" + std::to_string(loggers)), {}, 0};
  row.serverCpuS = server.CpuS() - serverCpuBefore;
  row.serverPeakKb = server.PeakKb();
  return row;
}

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A ratio against its target, "1.004 PASS" or "1.031 MISS".
std::string Judged(double ratio, double target) {
  return Format("%.3f", ratio) + (ratio <= target ? " PASS" : " MISS");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    const int count = std::atoi(argv[i]);
    if (count < 1) {
      std::fprintf(stderr, "usage: network_bench [N...] (N loggers, at least 1)\n");
      return 2;
    }
    counts.push_back(count);
  }
  if (counts.empty()) counts = {1, 16, 64};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());

  try {
    const TTempDir dir;
    const TServerConfig config(dir.Path(), counts.back());
    std::printf(
        "| kind | loggers | passed | wall s | network / local | vs 1 logger | "
        "CPU s per update (station + children) | ser2net CPU s per update | station peak kB | "
        "largest child peak kB | ser2net peak kB |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    std::map<std::string, double> oneWallS;
    int met = 0;
    int compared = 0;
    bool bFailed = false;
    const auto judge = [&](double ratio, double target) {
      ++compared;
      if (ratio <= target) ++met;
      return Judged(ratio, target);
    };
    for (int loggers : counts) {
      const TRow local = RunLocal(loggers, dir.Path());
      const TRow network = RunNetwork(loggers, config, dir.Path());
      for (const TRow* row : {&local, &network}) {
        const TStationRun& r = row->run;
        if (loggers == 1) oneWallS[row->kind] = r.wallS;
        if (r.status != 0 || r.passed != loggers) bFailed = true;
        const bool bNetwork = row->serverCpuS.has_value();
        const std::string vsLocal =
            bNetwork ? judge(r.wallS / local.run.wallS, kMaxNetworkSlowdown) : "-";
        const std::string vsOne = loggers > 1 && oneWallS.count(row->kind) != 0
                                      ? judge(r.wallS / oneWallS[row->kind], kMaxBatchSlowdown)
                                      : "-";
        const std::string serverCpu =
            bNetwork ? Format("%.3f", *row->serverCpuS / loggers) : std::string("-");
        const std::string serverPeak =
            bNetwork ? std::to_string(row->serverPeakKb) : std::string("-");
        std::printf("| %s | %d | %d | %.1f | %s | %s | %.3f | %s | %ld | %ld | %s |\n",
                    row->kind.c_str(), loggers, r.passed, r.wallS, vsLocal.c_str(), vsOne.c_str(),
                    r.cpuS / loggers, serverCpu.c_str(), r.stationPeakKb, r.childPeakKb,
                    serverPeak.c_str());
      }
      std::fflush(stdout);
    }
    std::printf(
        "\ntargets: network <= %.2fx local for the same count, N loggers <= %.2fx one logger of "
        "the same kind: %d of %d met\nupdates: %s\n",
        kMaxNetworkSlowdown, kMaxBatchSlowdown, met, compared,
        bFailed ? "NOT all succeeded" : "all succeeded");
    return bFailed ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "network_bench: %s\n", e.what());
    return 1;
  }
}
