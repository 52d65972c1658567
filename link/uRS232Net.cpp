// The network back end: a logger behind a serial server, reached over TCP. "socket://" carries the
// bytes as they are; "rfc2217://" speaks Telnet with the COM-PORT-OPTION of RFC 2217, through which
// the line is set up as the local back ends set it, and in which a 0xFF data byte is doubled.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "link/uPortName.h"
#include "link/uPosixFd.h"
#include "link/uPosixWait.h"
#include "link/uRS232Backend.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Name resolution and connection together.
constexpr milliseconds kConnectTimeout{5000};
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
// A frozen server or a cut cable ends the connection after this long without an acknowledgement.
constexpr unsigned kUserTimeoutMs = 10000;
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 2;
constexpr int kKeepCount = 3;
// Longest text kept of what a refusing server says.
constexpr std::size_t kMaxRefusalChars = 200;
// Most data bytes held unread; a server that floods us loses the rest.
constexpr std::size_t kMaxBuffered = 64 * 1024;
// Longest sub-negotiation kept; anything longer is discarded (none that we read is longer).
constexpr std::size_t kMaxSubnegotiation = 16;

// Telnet (RFC 854, 856) and the COM-PORT-OPTION (RFC 2217).
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;
constexpr std::uint8_t kOptBinary = 0, kOptSuppressGoAhead = 3, kOptComPort = 44;
constexpr std::uint8_t kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3, kSetStopsize = 4,
                       kSetControl = 5, kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;
constexpr std::uint8_t kParityNone = 1, kStopOne = 1, kControlNoFlow = 1, kControlDtrOn = 8;
constexpr std::uint8_t kPurgeReceive = 1;

// The server's own text, printable and on one line.
std::string Printable(const std::vector<std::uint8_t>& bytes) {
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
  TNetSerialPort(TPosixFd fd, bool telnet)
      : fd_(std::move(fd)), telnet_(telnet), margin_(NetReadMarginMs()) {}

  bool ClearErrors() override {
    if (failed_) return false;
    const auto ev = WaitFor(fd_.Get(), 0, Clock::now());
    return ev && (*ev & (POLLHUP | POLLERR | POLLNVAL)) == 0;
  }

  // Drops what we hold, has an RFC 2217 server drop what it holds, and drops what is already on
  // its way. Where input was stale (a read ended short, so its answer may still come, or bytes were
  // left unread), the line must also be quiet for a moment: the server may forward data it read
  // before the purge even after acknowledging it. After a complete answer that wait is left out, as
  // it would cost every exchange its time.
  bool Purge() override {
    bool stale = readEndedShort_ || !data_.empty();
    data_.clear();
    if (telnet_) {
      const std::uint8_t before = purgeAcks_;
      if (!SendCommand(kPurgeData, {kPurgeReceive})) return false;
      const auto deadline = Clock::now() + kPurgeAckTimeout;
      while (purgeAcks_ == before && Clock::now() < deadline) {
        if (!Receive(deadline)) return false;
      }
    }
    do {
      if (!Receive(Clock::now())) return false;
      stale = stale || !data_.empty();
      data_.clear();
    } while (lastReceiveGotBytes_);
    if (stale) {
      do {
        if (!Receive(Clock::now() + kPurgeQuiet)) return false;
        data_.clear();
      } while (lastReceiveGotBytes_);
    }
    readEndedShort_ = false;
    return true;
  }

  bool Write(const std::uint8_t* data, std::size_t n, std::size_t& written) override {
    written = 0;
    if (failed_) return false;
    std::vector<std::uint8_t> wire;
    wire.reserve(n + 8);
    // Where each data byte ends on the wire, to count the bytes of a short send.
    std::vector<std::size_t> ends;
    ends.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      wire.push_back(data[i]);
      if (telnet_ && data[i] == kIac) wire.push_back(kIac);
      ends.push_back(wire.size());
    }
    std::size_t sent = 0;
    if (!SendAll(wire.data(), wire.size(), sent,
                 Clock::now() + milliseconds(kWriteTimeoutPerByteMs * n) + margin_)) {
      return false;
    }
    written =
        static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), sent) - ends.begin());
    return true;
  }

  bool Read(std::uint8_t* data, std::size_t n, std::size_t& received) override {
    received = 0;
    const auto deadline =
        Clock::now() + milliseconds(kReadTimeoutBaseMs + static_cast<long>(n)) + margin_;
    for (;;) {
      while (received < n && !data_.empty()) {
        data[received++] = data_.front();
        data_.pop_front();
      }
      readEndedShort_ = received < n;
      if (received == n) return true;
      if (failed_) return false;
      if (Clock::now() >= deadline) return true;
      if (!Receive(deadline)) return false;
    }
  }

  // The Telnet options and the line settings of RFC 2217, each awaited. DTR is asked for but not
  // awaited: a server in front of a device without modem lines may not answer it.
  bool Negotiate(int rate, std::string& problem) {
    const std::vector<std::uint8_t> offer = {kIac,       kWill, kOptComPort, kIac,      kWill,
                                             kOptBinary, kIac,  kDo,         kOptBinary};
    usWill_[kOptComPort] = usWill_[kOptBinary] = himWill_[kOptBinary] = true;
    std::size_t sent = 0;
    const auto deadline = Clock::now() + kSettingsTimeout;
    const auto r = static_cast<std::uint32_t>(rate);
    const std::array<std::pair<std::uint8_t, std::vector<std::uint8_t>>, 6> settings = {{
        {kSetBaudrate,
         {static_cast<std::uint8_t>(r >> 24), static_cast<std::uint8_t>(r >> 16),
          static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)}},
        {kSetDatasize, {8}},
        {kSetParity, {kParityNone}},
        {kSetStopsize, {kStopOne}},
        {kSetControl, {kControlNoFlow}},
        {kSetControl, {kControlDtrOn}},
    }};
    // A server greets first (its own option requests), and one that cannot give us the port says so
    // and closes at once: what it said is read before anything is sent, which could reset the
    // connection and lose it.
    if (!Receive(Clock::now() + kGreetingWait)) return Refused(problem);
    bool offered = SendAll(offer.data(), offer.size(), sent, deadline) && sent == offer.size();
    for (const auto& [command, value] : settings) offered = offered && SendCommand(command, value);
    if (!offered) return Refused(problem);
    // Answers to SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE and the first SET-CONTROL.
    constexpr int kAwaited = 5;
    while (settingAnswers_ < kAwaited && !failed_ && !refused_ && Clock::now() < deadline) {
      if (!Receive(deadline)) break;
    }
    if (settingAnswers_ >= kAwaited) return true;
    if (failed_ || refused_) return Refused(problem);
    problem = "no answer from the server to the line settings (is it an RFC 2217 server?)";
    return false;
  }

  // Whether the connection has ended.
  bool Closed() const { return failed_; }

  // The reason of a server that ended the connection or refused RFC 2217: its own text where it
  // gave one. Always false.
  bool Refused(std::string& problem) {
    CollectLast();
    problem = Printable(refusal_);
    if (problem.empty()) {
      problem = refused_ ? "the server refuses RFC 2217" : "the server closed the connection";
    }
    return false;
  }

  // A raw server that cannot give us the device says why and closes at once; whatever else comes
  // in that time is the logger's and stays.
  bool Settle(std::string& problem) {
    const auto deadline = Clock::now() + kRawSettle;
    while (!failed_ && Clock::now() < deadline) {
      if (!Receive(deadline)) break;
    }
    return failed_ ? Refused(problem) : true;
  }

 private:
  // Sends all bytes unless the deadline passes first; false when the connection failed.
  bool SendAll(const std::uint8_t* bytes, std::size_t n, std::size_t& sent,
               Clock::time_point deadline) {
    sent = 0;
    while (sent < n) {
      const ssize_t r = send(fd_.Get(), bytes + sent, n - sent, MSG_NOSIGNAL);
      if (r > 0) {
        sent += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail();
      const auto ev = WaitFor(fd_.Get(), POLLOUT, deadline);
      if (!ev || (*ev & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Fail();
      if (*ev == 0) return true;
    }
    return true;
  }

  // IAC SB COM-PORT-OPTION command value IAC SE, with 0xFF in the value doubled.
  bool SendCommand(std::uint8_t command, const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> wire = {kIac, kSb, kOptComPort, command};
    for (const std::uint8_t b : value) {
      wire.push_back(b);
      if (b == kIac) wire.push_back(kIac);
    }
    wire.insert(wire.end(), {kIac, kSe});
    std::size_t sent = 0;
    return SendAll(wire.data(), wire.size(), sent, Clock::now() + kSettingsTimeout) &&
           sent == wire.size();
  }

  // Reads what a server that has gone away still sent before it went, for a short while.
  void CollectLast() {
    const auto deadline = Clock::now() + kRawSettle;
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
      const auto ev = WaitFor(fd_.Get(), POLLIN, deadline);
      if (!ev || *ev == 0) return;
      const ssize_t r = recv(fd_.Get(), chunk.data(), chunk.size(), 0);
      if (r <= 0) return;
      for (ssize_t i = 0; i < r; ++i) {
        if (telnet_)
          Parse(chunk[static_cast<std::size_t>(i)]);
        else
          Data(chunk[static_cast<std::size_t>(i)]);
      }
    }
  }

  bool Fail() {
    failed_ = true;
    return false;
  }

  // Waits for bytes until `deadline` and takes in what came. False when the connection failed or
  // the server closed it; true at the deadline.
  bool Receive(Clock::time_point deadline) {
    lastReceiveGotBytes_ = false;
    if (failed_) return false;
    const auto ev = WaitFor(fd_.Get(), POLLIN, deadline);
    if (!ev) return Fail();
    if (*ev == 0) return true;
    std::array<std::uint8_t, 4096> chunk{};
    const ssize_t r = recv(fd_.Get(), chunk.data(), chunk.size(), 0);
    if (r == 0) return Fail();
    if (r < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? true : Fail();
#ifdef TCP_QUICKACK
    // Linux falls back to delayed acknowledgements after a while; an answer that comes in several
    // segments would wait for each acknowledgement.
    const int one = 1;
    setsockopt(fd_.Get(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
    lastReceiveGotBytes_ = true;
    const auto* begin = chunk.data();
    const auto* end = begin + r;
    for (const auto* p = begin; p != end; ++p) {
      if (telnet_)
        Parse(*p);
      else
        Data(*p);
    }
    return !failed_;
  }

  // The Telnet receive side: data bytes go to data_, everything else is answered or consumed.
  void Parse(std::uint8_t b) {
    switch (state_) {
      case State::kData:
        if (b == kIac)
          state_ = State::kCommand;
        else
          Data(b);
        return;
      case State::kCommand:
        if (b == kIac) {
          Data(kIac);
          state_ = State::kData;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          sub_.clear();
          subOverflow_ = false;
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA, BRK and the like: nothing to do for us
        }
        return;
      case State::kOption:
        Option(verb_, b);
        state_ = State::kData;
        return;
      case State::kSub:
        if (b == kIac)
          state_ = State::kSubIac;
        else
          SubByte(b);
        return;
      case State::kSubIac:
        if (b == kIac) {
          SubByte(kIac);
          state_ = State::kSub;
        } else {
          // IAC SE, or a malformed end that closes the sub-negotiation all the same.
          if (!subOverflow_) SubNegotiation();
          state_ = b == kSe ? State::kData : State::kCommand;
          if (state_ == State::kCommand) Parse(b);
        }
        return;
    }
  }

  void Data(std::uint8_t b) {
    // Only the open lets data pile up unread (a read takes at most one piece more than it asks
    // for), and what comes before the first exchange is purged anyway.
    if (data_.size() < kMaxBuffered) data_.push_back(b);
    if (refusal_.size() < kMaxRefusalChars) refusal_.push_back(b);
  }

  void SubByte(std::uint8_t b) {
    if (sub_.size() < kMaxSubnegotiation)
      sub_.push_back(b);
    else
      subOverflow_ = true;
  }

  // The answers we wait for; notifications (line and modem state) and the rest are consumed.
  void SubNegotiation() {
    if (sub_.size() < 2 || sub_[0] != kOptComPort) return;
    const std::uint8_t command = sub_[1];
    if (command == kPurgeData + kServerOffset) ++purgeAcks_;
    const bool setting =
        command >= kSetBaudrate + kServerOffset && command <= kSetControl + kServerOffset;
    if (setting && settingAnswers_ < 255) ++settingAnswers_;
  }

  // RFC 854's option negotiation, answering only a change so that no loop can arise. We do
  // COM-PORT-OPTION, BINARY and SUPPRESS-GO-AHEAD; the server may do BINARY and SUPPRESS-GO-AHEAD.
  void Option(std::uint8_t verb, std::uint8_t option) {
    const bool ours =
        option == kOptComPort || option == kOptBinary || option == kOptSuppressGoAhead;
    const bool his = option == kOptBinary || option == kOptSuppressGoAhead;
    if (verb == kDo && !usWill_[option]) {
      usWill_[option] = ours;
      Reply(ours ? kWill : kWont, option);
    } else if (verb == kDont && usWill_[option]) {
      usWill_[option] = false;
      Reply(kWont, option);
      if (option == kOptComPort) refused_ = true;
    } else if (verb == kWill && !himWill_[option]) {
      himWill_[option] = his;
      Reply(his ? kDo : kDont, option);
    } else if (verb == kWont && himWill_[option]) {
      himWill_[option] = false;
      Reply(kDont, option);
    }
  }

  void Reply(std::uint8_t verb, std::uint8_t option) {
    const std::array<std::uint8_t, 3> wire = {kIac, verb, option};
    std::size_t sent = 0;
    SendAll(wire.data(), wire.size(), sent, Clock::now() + kSettingsTimeout);
  }

  enum class State { kData, kCommand, kOption, kSub, kSubIac };

  TPosixFd fd_;
  bool telnet_;
  // Added to the deadline of every read, and to the bound of every write: the way to the server.
  milliseconds margin_;
  bool failed_ = false;
  bool refused_ = false;
  bool lastReceiveGotBytes_ = false;
  bool readEndedShort_ = false;
  std::deque<std::uint8_t> data_;
  // The first data bytes: the text of a server that refuses us.
  std::vector<std::uint8_t> refusal_;
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
  bool subOverflow_ = false;
  std::array<bool, 256> usWill_{};
  std::array<bool, 256> himWill_{};
  std::uint8_t purgeAcks_ = 0;
  int settingAnswers_ = 0;
};

void SetOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

// A connected, non-blocking TCP socket to host:port within the deadline, or the invalid descriptor
// and the reason.
TPosixFd Connect(const TNetPortName& target, Clock::time_point deadline, std::string& problem) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(target.port);
  if (const int r = getaddrinfo(target.host.c_str(), service.c_str(), &hints, &found); r != 0) {
    problem = target.host + ": " + (r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r));
    return TPosixFd();
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  problem = "no address";
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    TPosixFd fd(
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.Valid()) {
      problem = std::strerror(errno);
      continue;
    }
    if (connect(fd.Get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        problem = std::strerror(errno);
        continue;
      }
      const auto ev = WaitFor(fd.Get(), POLLOUT, deadline);
      if (!ev || *ev == 0) {
        problem = std::string("no connection within ")
                      .append(std::to_string(kConnectTimeout.count()))
                      .append(" ms");
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        problem = std::strerror(err != 0 ? err : errno);
        continue;
      }
    }
    problem.clear();
    return fd;
  }
  return TPosixFd();
}

// One connection to the server, set up; on failure the reason, and whether the server itself ended
// the connection (it refused us).
std::unique_ptr<TNetSerialPort> OpenOnce(const TNetPortName& target, int rate, std::string& why,
                                         bool& closedOnUs) {
  closedOnUs = false;
  TPosixFd fd = Connect(target, Clock::now() + kConnectTimeout, why);
  if (!fd.Valid()) return nullptr;
  // Every frame goes out at once; the kernel ends the connection when the server stops answering.
  SetOption(fd.Get(), IPPROTO_TCP, TCP_NODELAY, 1);
  SetOption(fd.Get(), SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
  SetOption(fd.Get(), IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
  SetOption(fd.Get(), IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
  SetOption(fd.Get(), IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
#endif
#ifdef TCP_USER_TIMEOUT
  SetOption(fd.Get(), IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
#endif
#ifdef TCP_QUICKACK
  SetOption(fd.Get(), IPPROTO_TCP, TCP_QUICKACK, 1);
#endif
  const bool telnet = target.scheme == TNetScheme::kRfc2217;
  auto port = std::make_unique<TNetSerialPort>(std::move(fd), telnet);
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
