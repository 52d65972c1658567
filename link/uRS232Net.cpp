// The network back end: a logger behind a serial server, reached over TCP. "socket://" carries the
// bytes as they are; "rfc2217://" speaks Telnet with the COM-PORT-OPTION of RFC 2217 (uTelnet.h),
// through which the line is set up as the local back ends set it, and in which a 0xFF data byte is
// doubled. The system's sockets are behind uNetSocket.h.
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "link/uNetSocket.h"
#include "link/uPortName.h"
#include "link/uRS232Backend.h"
#include "link/uTelnet.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using telnet::Bytes;

// The answers of the server to the line settings.
constexpr milliseconds kSettingsTimeout{3000};
// A raw server that refuses the connection (port busy, device missing) says so and closes at once.
constexpr milliseconds kRawSettle{150};
// How long a refusing server is asked again, and the pause between the tries.
constexpr milliseconds kRefusalRetry{1000};
constexpr milliseconds kRefusalPause{100};
// How long an RFC 2217 server may take to greet us before we offer our options anyway.
constexpr milliseconds kGreetingWait{150};
// The acknowledgement of a purge, and the quiet time after it in which data the server forwarded
// before the purge may still come.
constexpr milliseconds kPurgeAckTimeout{500};
constexpr milliseconds kPurgeQuiet{5};
// Longest text kept of what a refusing server says.
constexpr std::size_t kMaxRefusalChars = 200;
// Most data bytes held unread; a server that floods us loses the rest.
constexpr std::size_t kMaxBuffered = 64 * 1024;
// Most bytes taken from the socket at once.
constexpr std::size_t kChunkBytes = 4096;

// The server's own text, printable and on one line.
std::string Printable(const Bytes& bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    if (text.size() >= kMaxRefusalChars) break;
    if (b >= 0x20 && b < 0x7F)
      text += static_cast<char>(b);
    else if ((b == '\r' || b == '\n') && !text.empty() && text.back() != ' ')
      text += ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class TNetSerialPort final : public ISerialPort {
 public:
  // The margin is taken once: it is the same for every exchange of this port.
  TNetSerialPort(std::unique_ptr<INetSocket> socket, bool telnet)
      : FSocket(std::move(socket)), FTelnet(telnet), FMargin(NetReadMarginMs()) {}

  bool ClearErrors() override { return !FFailed && FSocket->Healthy(); }

  // Drops what we hold, has an RFC 2217 server drop what it holds, and drops what is already on
  // its way. Where input was stale (a read ended short, so its answer may still come, or bytes were
  // left unread), the line must also be quiet for a moment: the server may forward data it read
  // before the purge even after acknowledging it. After a complete answer that wait is left out, as
  // it would cost every exchange its time.
  bool Purge() override {
    bool stale = FReadEndedShort || !FData.empty();
    FData.clear();
    if (FTelnet) {
      const std::size_t before = FReceiver.PurgeAcks();
      if (!SendCommand(telnet::kPurgeData, {telnet::kPurgeReceive})) return false;
      const auto deadline = Clock::now() + kPurgeAckTimeout;
      while (FReceiver.PurgeAcks() == before && Clock::now() < deadline) {
        if (!Receive(deadline)) return false;
      }
    }
    do {
      if (!Receive(Clock::now())) return false;
      stale = stale || !FData.empty();
      FData.clear();
    } while (FLastReceiveGotBytes);
    if (stale) {
      do {
        if (!Receive(Clock::now() + kPurgeQuiet)) return false;
        FData.clear();
      } while (FLastReceiveGotBytes);
    }
    FReadEndedShort = false;
    return true;
  }

  bool Write(const std::uint8_t* data, std::size_t n, std::size_t& written) override {
    written = 0;
    if (FFailed) return false;
    Bytes wire;
    wire.reserve(n + 8);
    // Where each data byte ends on the wire, to count the bytes of a short send.
    std::vector<std::size_t> ends;
    ends.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      wire.push_back(data[i]);
      if (FTelnet && data[i] == telnet::kIac) wire.push_back(telnet::kIac);
      ends.push_back(wire.size());
    }
    std::size_t sent = 0;
    if (!SendAll(wire, sent, Clock::now() + milliseconds(kWriteTimeoutPerByteMs * n) + FMargin)) {
      return false;
    }
    written =
        static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), sent) - ends.begin());
    return true;
  }

  bool Read(std::uint8_t* data, std::size_t n, std::size_t& received) override {
    received = 0;
    const auto deadline =
        Clock::now() + milliseconds(kReadTimeoutBaseMs + static_cast<long>(n)) + FMargin;
    for (;;) {
      while (received < n && !FData.empty()) {
        data[received++] = FData.front();
        FData.pop_front();
      }
      FReadEndedShort = received < n;
      if (received == n) return true;
      if (FFailed) return false;
      if (Clock::now() >= deadline) return true;
      if (!Receive(deadline)) return false;
    }
  }

  // The Telnet options and the line settings of RFC 2217, each awaited. DTR is asked for but not
  // awaited: a server in front of a device without modem lines may not answer it.
  bool Negotiate(int rate, std::string& problem) {
    const auto deadline = Clock::now() + kSettingsTimeout;
    const auto r = static_cast<std::uint32_t>(rate);
    const std::array<std::pair<std::uint8_t, Bytes>, 6> settings = {{
        {telnet::kSetBaudrate,
         {static_cast<std::uint8_t>(r >> 24), static_cast<std::uint8_t>(r >> 16),
          static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)}},
        {telnet::kSetDatasize, {8}},
        {telnet::kSetParity, {telnet::kParityNone}},
        {telnet::kSetStopsize, {telnet::kStopOne}},
        {telnet::kSetControl, {telnet::kControlNoFlow}},
        {telnet::kSetControl, {telnet::kControlDtrOn}},
    }};
    // Our options are noted as asked for before the greeting is read, so that a server that asks
    // for them first is not answered twice.
    const Bytes offer = FReceiver.Offer();
    // A server greets first (its own option requests), and one that cannot give us the port says so
    // and closes at once: what it said is read before anything is sent, which could reset the
    // connection and lose it.
    if (!Receive(Clock::now() + kGreetingWait)) return Refused(problem);
    std::size_t sent = 0;
    bool offered = SendAll(offer, sent, deadline) && sent == offer.size();
    for (const auto& [command, value] : settings) offered = offered && SendCommand(command, value);
    if (!offered) return Refused(problem);
    // Answers to SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE and the first SET-CONTROL.
    constexpr std::size_t kAwaited = 5;
    while (FReceiver.SettingAnswers() < kAwaited && !FFailed && !FReceiver.Refused() &&
           Clock::now() < deadline) {
      if (!Receive(deadline)) break;
    }
    if (FReceiver.SettingAnswers() >= kAwaited) return true;
    if (FFailed || FReceiver.Refused()) return Refused(problem);
    problem = "no answer from the server to the line settings (is it an RFC 2217 server?)";
    return false;
  }

  // Whether the connection has ended.
  bool Closed() const { return FFailed; }

  // The reason of a server that ended the connection or refused RFC 2217: its own text where it
  // gave one. Always false.
  bool Refused(std::string& problem) {
    CollectLast();
    problem = Printable(FRefusal);
    if (problem.empty()) {
      problem =
          FReceiver.Refused() ? "the server refuses RFC 2217" : "the server closed the connection";
    }
    return false;
  }

  // A raw server that cannot give us the device says why and closes at once; whatever else comes
  // in that time is the logger's and stays.
  bool Settle(std::string& problem) {
    const auto deadline = Clock::now() + kRawSettle;
    while (!FFailed && Clock::now() < deadline) {
      if (!Receive(deadline)) break;
    }
    return FFailed ? Refused(problem) : true;
  }

 private:
  // Sends all bytes unless the deadline passes first; false when the connection failed.
  bool SendAll(const Bytes& bytes, std::size_t& sent, Clock::time_point deadline) {
    return FSocket->Send(bytes.data(), bytes.size(), sent, deadline) || Fail();
  }

  bool SendCommand(std::uint8_t command, const Bytes& value) {
    const Bytes wire = telnet::ComPortCommand(command, value);
    std::size_t sent = 0;
    return SendAll(wire, sent, Clock::now() + kSettingsTimeout) && sent == wire.size();
  }

  // Reads what a server that has gone away still sent before it went, for a short while.
  void CollectLast() {
    const auto deadline = Clock::now() + kRawSettle;
    std::array<std::uint8_t, kChunkBytes> chunk{};
    for (;;) {
      const auto got = FSocket->Receive(chunk.data(), chunk.size(), deadline);
      if (!got || *got == 0) return;
      Take(chunk.data(), *got);
    }
  }

  bool Fail() {
    FFailed = true;
    return false;
  }

  // Waits for bytes until `deadline` and takes in what came. False when the connection failed or
  // the server closed it; true at the deadline.
  bool Receive(Clock::time_point deadline) {
    FLastReceiveGotBytes = false;
    if (FFailed) return false;
    std::array<std::uint8_t, kChunkBytes> chunk{};
    const auto got = FSocket->Receive(chunk.data(), chunk.size(), deadline);
    if (!got) return Fail();
    if (*got == 0) return true;
    FLastReceiveGotBytes = true;
    Take(chunk.data(), *got);
    return !FFailed;
  }

  // Bytes from the server: through the Telnet receiver, whose replies go back at once, or as they
  // are from a raw server.
  void Take(const std::uint8_t* bytes, std::size_t n) {
    if (!FTelnet) {
      Data(bytes, n);
      return;
    }
    Bytes data;
    Bytes replies;
    FReceiver.Take(bytes, n, data, replies);
    Data(data.data(), data.size());
    if (!replies.empty()) {
      std::size_t sent = 0;
      SendAll(replies, sent, Clock::now() + kSettingsTimeout);
    }
  }

  void Data(const std::uint8_t* bytes, std::size_t n) {
    // Only the open lets data pile up unread (a read takes at most one piece more than it asks
    // for), and what comes before the first exchange is purged anyway.
    FData.insert(FData.end(), bytes, bytes + std::min(n, kMaxBuffered - FData.size()));
    FRefusal.insert(FRefusal.end(), bytes, bytes + std::min(n, kMaxRefusalChars - FRefusal.size()));
  }

  std::unique_ptr<INetSocket> FSocket;
  bool FTelnet;
  // Added to the deadline of every read, and to the bound of every write: the way to the server.
  milliseconds FMargin;
  telnet::TReceiver FReceiver;
  bool FFailed = false;
  bool FLastReceiveGotBytes = false;
  bool FReadEndedShort = false;
  std::deque<std::uint8_t> FData;
  // The first data bytes: the text of a server that refuses us.
  Bytes FRefusal;
};

// One connection to the server, set up; on failure the reason, and whether the server itself ended
// the connection (it refused us).
std::unique_ptr<TNetSerialPort> OpenOnce(const TNetPortName& target, int rate, std::string& why,
                                         bool& closedOnUs) {
  closedOnUs = false;
  auto socket = ConnectTcp(target.host, target.port, why);
  if (!socket) return nullptr;
  const bool telnet = target.scheme == TNetScheme::kRfc2217;
  auto port = std::make_unique<TNetSerialPort>(std::move(socket), telnet);
  if (telnet ? port->Negotiate(rate, why) : port->Settle(why)) return port;
  closedOnUs = port->Closed();
  return nullptr;
}

}  // namespace

TPortHandle OpenNetPort(const std::string& name, int rate, std::string& problem) {
  const auto target = ParseNetPortName(name, problem);
  if (!target) return nullptr;
  // A server lets go of its device a moment after the client before has gone: an open right after
  // another update's end is refused at first, so a refusal is tried again for a short while.
  const auto retryUntil = Clock::now() + kRefusalRetry;
  for (;;) {
    std::string why;
    bool closedOnUs = false;
    auto port = OpenOnce(*target, rate, why, closedOnUs);
    if (port) {
      problem.clear();
      return port;
    }
    if (!closedOnUs || Clock::now() + kRefusalPause >= retryUntil) {
      problem = name + ": " + why;
      return nullptr;
    }
    std::this_thread::sleep_for(kRefusalPause);
  }
}
