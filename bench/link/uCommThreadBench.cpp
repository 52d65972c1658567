// Round trip of the link's exchanges through the real POSIX port layer, with a peer on the far
// side of a pseudo-terminal that echoes every byte at once. What is measured is the tool's share
// of an exchange (system calls, polling, checks); the line time at 9600 baud comes on top.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

#include "link/uCommThread.h"
#include "tests/support/JobThread.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RecordingSink.h"
#include "update/uFlash.h"

namespace {

// How often the echo peer looks at its stop flag while the line is quiet.
constexpr int kPeerPollMs = 20;

// Echoes everything that arrives on the master side until destroyed.
class EchoPeer {
 public:
  explicit EchoPeer(int master) : master_(master), thread_([this] { Run(); }) {}
  ~EchoPeer() {
    stop_ = true;
    thread_.join();
  }
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

 private:
  void Run() {
    std::array<std::uint8_t, 512> buffer{};
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, kPeerPollMs) <= 0) continue;
      const ssize_t n = read(master_, buffer.data(), buffer.size());
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = write(master_, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w <= 0) break;
        done += w;
      }
    }
  }

  int master_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// A 64-byte data record: 139 characters, the longest line of an update.
std::string DataLine() {
  RecBuffer[0] = 64;
  RecBuffer[1] = 0x01;
  RecBuffer[2] = 0x00;
  RecBuffer[3] = 0x00;
  for (int i = 0; i < 64; ++i) RecBuffer[4 + i] = static_cast<std::uint8_t>(i * 7);
  BuildHexLine();
  return sHexLine;
}

struct Rig {
  PtyPair pty;
  RecordingSink sink;
  TJobThread worker{sink, 0, pty.SlavePath(), TWorkerEnv{}};
  EchoPeer peer{pty.MasterFd()};
  Rig() { worker.FhPort = OpenSerialPort(pty.SlavePath(), kBaudRate); }
};

void BM_RecordExchange139(benchmark::State& state) {
  Rig rig;
  const std::string line = DataLine();
  if (!rig.worker.FhPort || line.size() != 139) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    if (!rig.worker.ExchangeRecord(line, 64)) {
      state.SkipWithError("echo did not check");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * 139);
}
BENCHMARK(BM_RecordExchange139)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FrameExchange(benchmark::State& state) {
  Rig rig;
  if (!rig.worker.FhPort) {
    state.SkipWithError("set-up failed");
    return;
  }
  // The first exchange builds the identify frame; the loop then times the exchange alone, without
  // the pause that a failed try would add.
  rig.worker.SendCommand(true, 1, 0, 0, 0, 0, 0, 0);
  for (auto _ : state) {
    if (!rig.worker.ExchangeFrame(true)) {
      state.SkipWithError("answer did not check");
      return;
    }
  }
}
BENCHMARK(BM_FrameExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor under both: the same echo round trip by plain system calls on the slave, without the
// port layer and the link. The tool's share of an exchange is the difference.
void BM_RawEchoRoundTrip139(benchmark::State& state) {
  PtyPair pty;
  const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  if (fd < 0 || tcgetattr(fd, &tio) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  EchoPeer peer{pty.MasterFd()};
  const std::string line = DataLine();
  std::array<char, 139> echo{};
  for (auto _ : state) {
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    for (std::size_t got = 0; got < echo.size();) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, -1);
      const ssize_t r = read(fd, echo.data() + got, echo.size() - got);
      if (r > 0) got += static_cast<std::size_t>(r);
    }
  }
  close(fd);
}
BENCHMARK(BM_RawEchoRoundTrip139)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
