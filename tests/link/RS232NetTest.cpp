// The network back end against a real serial server: ser2net in front of a pseudo-terminal whose
// far side the test drives, through its RFC 2217 accepter and its raw one.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "link/uPosixFd.h"
#include "link/uRS232.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PortContract.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Ser2net.h"

namespace {

using Bytes = PtyPair::Bytes;
using port_contract::kRate;
using std::chrono::milliseconds;

enum class Scheme { kRfc2217, kSocket };

// The far side: a pseudo-terminal of its own with a server of its own in front of it. What has
// arrived at the port and not been read is what waits in the client socket's receive queue.
template <Scheme S>
class TServerFarSide {
 public:
  static constexpr milliseconds kReadEarlyTolerance{0};
  static constexpr bool kPurgeKeepsWrittenBytes = true;
  static constexpr bool kHangUpFailsReadAtOnce = true;

  explicit TServerFarSide(FarUse) {}

  std::string PortName() const {
    return S == Scheme::kRfc2217 ? server_.Rfc2217Url() : server_.SocketUrl();
  }
  bool Write(const Bytes& bytes) { return pty_.Write(bytes); }
  Bytes Read(std::size_t n, milliseconds timeout) { return pty_.Read(n, timeout); }
  int Waiting() const {
    return ClientReceiveQueue(S == Scheme::kRfc2217 ? server_.Rfc2217Port() : server_.RawPort());
  }
  bool HangUp() {
    pty_.CloseMaster();
    return true;
  }

 private:
  PtyPair pty_;
  TTempDir dir_;
  TSer2net server_{dir_.Path(), pty_.SlavePath()};
};

using TRfc2217FarSide = TServerFarSide<Scheme::kRfc2217>;
using TSocketFarSide = TServerFarSide<Scheme::kSocket>;

INSTANTIATE_TYPED_TEST_SUITE_P(Rfc2217Port, PortContract, TRfc2217FarSide);
INSTANTIATE_TYPED_TEST_SUITE_P(SocketPort, PortContract, TSocketFarSide);

constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kNop = 241, kWill = 251, kDont = 254,
                       kComPort = 44;

// An RFC 2217 server on the loopback interface whose every byte the test chooses: it greets with
// DO COM-PORT-OPTION (or what the test gives), answers each line setting unless told not to, and
// sends what the test hands it. Everything the client sent is kept.
class TScriptedServer {
 public:
  explicit TScriptedServer(Bytes greeting = {kIac, 253, kComPort}, bool answerSettings = true)
      : greeting_(std::move(greeting)), answer_(answerSettings) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(listener_.Get(), 1) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TScriptedServer() {
    stop_ = true;
    thread_.join();
  }
  TScriptedServer(const TScriptedServer&) = delete;
  TScriptedServer& operator=(const TScriptedServer&) = delete;

  std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  void Send(const Bytes& bytes) {
    const std::lock_guard lock(mutex_);
    outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
  }
  Bytes Received() const {
    const std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Serve() {
    pollfd waitAccept{listener_.Get(), POLLIN, 0};
    while (!stop_ && poll(&waitAccept, 1, 10) == 0) {
    }
    if (stop_) return;
    TPosixFd client(accept(listener_.Get(), nullptr, nullptr));
    send(client.Get(), greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    std::size_t scanned = 0;
    while (!stop_) {
      Bytes out;
      {
        const std::lock_guard lock(mutex_);
        out.swap(outgoing_);
      }
      if (!out.empty()) send(client.Get(), out.data(), out.size(), MSG_NOSIGNAL);
      pollfd p{client.Get(), POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      std::array<std::uint8_t, 4096> chunk{};
      const ssize_t r = recv(client.Get(), chunk.data(), chunk.size(), 0);
      if (r <= 0) return;
      const std::lock_guard lock(mutex_);
      received_.insert(received_.end(), chunk.begin(), chunk.begin() + r);
      // Each complete IAC SB COM-PORT-OPTION command value IAC SE is answered with command + 100.
      for (;;) {
        const Bytes start = {kIac, kSb, kComPort};
        const auto at = std::search(received_.begin() + static_cast<long>(scanned), received_.end(),
                                    start.begin(), start.end());
        const Bytes end = {kIac, kSe};
        const auto stop = std::search(at, received_.end(), end.begin(), end.end());
        if (at == received_.end() || stop == received_.end()) break;
        if (answer_) {
          Bytes reply(at, stop + 2);
          reply[3] = static_cast<std::uint8_t>(reply[3] + 100);
          send(client.Get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        scanned = static_cast<std::size_t>(stop + 2 - received_.begin());
      }
    }
  }

  Bytes greeting_;
  bool answer_;
  TPosixFd listener_{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  Bytes outgoing_;
  Bytes received_;
  std::thread thread_;
};

bool EndsWith(const Bytes& bytes, const Bytes& tail) {
  return bytes.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

// Telnet commands, notifications and sub-negotiations of any length may come between data bytes:
// they are consumed, never read as data, and a doubled 0xFF is one data byte; a 0xFF written is
// doubled on the wire, and an option the client does not know is refused.
TEST(Rfc2217Stream, CommandsAreConsumedAndFfIsDoubled) {
  TScriptedServer server;
  auto port = OpenSerialPort(server.Url(), kRate);
  ASSERT_TRUE(port) << SerialPortProblem(server.Url());
  ASSERT_TRUE(port->Purge());

  Bytes noise = {'a',  'b',  kIac, kSb,  kComPort, 107,  0x30,  kIac, kSe,  // modem state
                 kIac, kNop, kIac, kIac, 'c',      kIac, kWill, 99,   kIac, kSb, 99};
  noise.insert(noise.end(), 100000, 'x');  // a sub-negotiation far longer than any we keep
  const Bytes rest = {kIac, kSe, 'd', kIac, kSb, kComPort, 106, kIac, kIac, kIac, kSe, 'e'};
  noise.insert(noise.end(), rest.begin(), rest.end());
  server.Send(noise);
  Bytes got(6);
  std::size_t received = 0;
  ASSERT_TRUE(port->Read(got.data(), got.size(), received));
  got.resize(received);
  EXPECT_EQ(got, (Bytes{'a', 'b', kIac, 'c', 'd', 'e'}));

  const Bytes frame = {0x01, kIac, 0x02, kIac};
  std::size_t written = 0;
  ASSERT_TRUE(port->Write(frame.data(), frame.size(), written));
  EXPECT_EQ(written, frame.size());
  ASSERT_TRUE(WaitFor(
      [&] {
        return EndsWith(server.Received(), {0x01, kIac, kIac, 0x02, kIac, kIac});
      },
      milliseconds(2000)));
  const Bytes refusal = {kIac, kDont, 99};
  const Bytes all = server.Received();
  EXPECT_NE(std::search(all.begin(), all.end(), refusal.begin(), refusal.end()), all.end());
}

// A server that does not take part in RFC 2217 is no port: the open fails in bounded time with
// the reason.
TEST(Rfc2217Open, ServerWithoutRfc2217IsRefusedWithTheReason) {
  struct Case {
    const char* name;
    Bytes greeting;
    bool answers;
    const char* reason;
  };
  const Case cases[] = {
      {"never answers the settings", {kIac, 253, kComPort}, false, "no answer from the server"},
      {"refuses the option", {kIac, kDont, kComPort}, true, "refuses RFC 2217"},
  };
  for (const auto& c : cases) {
    TScriptedServer server(c.greeting, c.answers);
    const auto start = std::chrono::steady_clock::now();
    const std::string problem = SerialPortProblem(server.Url());
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(6000)) << c.name;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
  }
}

// A network port's read waits its margin longer than a local one, as set for the ports opened
// after it; a local port's deadline is never moved (the port-contract cases above check it).
TEST(NetReadMargin, IsAddedToTheReadDeadlineOfPortsOpenedAfterIt) {
  struct Case {
    int iMarginMs;
  };
  constexpr std::size_t kAsked = 8;
  for (const Case c : {Case{0}, Case{1500}}) {
    SetNetReadMargin(c.iMarginMs);
    TScriptedServer server;
    auto port = OpenSerialPort(server.Url(), kRate);
    SetNetReadMargin(kDefaultNetReadMarginMs);
    ASSERT_TRUE(port) << SerialPortProblem(server.Url());
    ASSERT_TRUE(port->Purge());
    const auto read = port_contract::TimedRead(*port, kAsked);
    ASSERT_TRUE(read.ok);
    EXPECT_TRUE(read.bytes.empty());
    const auto deadline = port_contract::ReadDeadline(kAsked) + milliseconds(c.iMarginMs);
    EXPECT_GE(read.took, deadline) << c.iMarginMs;
    EXPECT_LT(read.took, deadline + port_contract::kLateTolerance) << c.iMarginMs;
  }
  // Out of range is held to the range.
  SetNetReadMargin(-5);
  EXPECT_EQ(NetReadMarginMs(), 0);
  SetNetReadMargin(kMaxNetReadMarginMs + 1);
  EXPECT_EQ(NetReadMarginMs(), kMaxNetReadMarginMs);
  SetNetReadMargin(kDefaultNetReadMarginMs);
}

}  // namespace
