// The network port's TCP socket with Winsock.
// Winsock's own header first: windows.h alone brings in the old one.
#include <winsock2.h>

#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "link/uDeadline.h"
#include "link/uNetSocket.h"
#include "link/uWin32Socket.h"
#include "link/uWin32Text.h"

namespace {

using Clock = INetSocket::Clock;

// Winsock, started on the first connection and left running until the program ends.
class TWinsock {
 public:
  TWinsock() : FError(WSAStartup(MAKEWORD(2, 2), &FData)) {}
  ~TWinsock() {
    if (FError == 0) WSACleanup();
  }
  TWinsock(const TWinsock&) = delete;
  TWinsock& operator=(const TWinsock&) = delete;

  // 0 once it runs, else the reason it does not.
  int Error() const { return FError; }

 private:
  WSADATA FData{};
  int FError;
};

const TWinsock& Winsock() {
  static const TWinsock winsock;
  return winsock;
}

// The system's text for a Winsock error code.
std::string SocketError(int code) {
  const std::string text = SystemMessage(static_cast<DWORD>(code));
  return text.empty() ? "error " + std::to_string(code) : text;
}

enum class TWaitFor { kRead, kWrite, kConnect };
enum class TReady { kReady, kTimedOut, kFailed };

// Waits until the socket can be read or written, or a connect in progress has ended, or the
// deadline passes. A connect that failed is reported in the exception set.
TReady Wait(SOCKET socket, TWaitFor what, Clock::time_point deadline) {
  for (;;) {
    fd_set ready{};
    ready.fd_count = 1;
    ready.fd_array[0] = socket;
    fd_set failed = ready;
    const int ms = MsUntil(deadline);
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    const int r = select(0, what == TWaitFor::kRead ? &ready : nullptr,
                         what == TWaitFor::kRead ? nullptr : &ready,
                         what == TWaitFor::kConnect ? &failed : nullptr, &timeout);
    if (r == SOCKET_ERROR) return TReady::kFailed;
    if (r > 0) {
      return what == TWaitFor::kConnect && failed.fd_count > 0 ? TReady::kFailed : TReady::kReady;
    }
    // The system's timer may end the wait a little before the deadline.
    if (Clock::now() >= deadline) return TReady::kTimedOut;
  }
}

// Most bytes one call of send or recv takes.
int CallSize(std::size_t n) {
  return static_cast<int>(std::min<std::size_t>(n, INT_MAX));
}

class TWin32NetSocket final : public INetSocket {
 public:
  explicit TWin32NetSocket(TWin32Socket socket) : FSocket(std::move(socket)) {}

  // A reset connection shows as readable, and peeking at it fails.
  bool Healthy() override {
    const TReady ready = Wait(FSocket.Get(), TWaitFor::kRead, Clock::now());
    if (ready != TReady::kReady) return ready == TReady::kTimedOut;
    char next = 0;
    return recv(FSocket.Get(), &next, 1, MSG_PEEK) != SOCKET_ERROR ||
           WSAGetLastError() == WSAEWOULDBLOCK;
  }

  bool Send(const std::uint8_t* bytes, std::size_t n, std::size_t& sent,
            Clock::time_point deadline) override {
    sent = 0;
    while (sent < n) {
      const int r =
          send(FSocket.Get(), reinterpret_cast<const char*>(bytes + sent), CallSize(n - sent), 0);
      if (r > 0) {
        sent += static_cast<std::size_t>(r);
        continue;
      }
      if (r == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return false;
      const TReady ready = Wait(FSocket.Get(), TWaitFor::kWrite, deadline);
      if (ready == TReady::kFailed) return false;
      if (ready == TReady::kTimedOut) return true;
    }
    return true;
  }

  std::optional<std::size_t> Receive(std::uint8_t* bytes, std::size_t capacity,
                                     Clock::time_point deadline) override {
    const TReady ready = Wait(FSocket.Get(), TWaitFor::kRead, deadline);
    if (ready == TReady::kFailed) return std::nullopt;
    if (ready == TReady::kTimedOut) return 0;
    const int r = recv(FSocket.Get(), reinterpret_cast<char*>(bytes), CallSize(capacity), 0);
    if (r == 0) return std::nullopt;
    if (r == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) return 0;
      return std::nullopt;
    }
    return static_cast<std::size_t>(r);
  }

 private:
  TWin32Socket FSocket;
};

// A connected, non-blocking TCP socket to host:port within the deadline, or no socket and the
// reason.
TWin32Socket Connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                     std::string& problem) {
  // No AI_ADDRCONFIG: Windows does not count the loopback address as configured, and a machine
  // without a network would not reach a server through an SSH tunnel on localhost.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); r != 0) {
    problem = host + ": " + SocketError(r);
    return TWin32Socket();
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  problem = "no address";
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    // Not inherited by the programs that this one starts.
    TWin32Socket socket(WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!socket.Valid()) {
      problem = SocketError(WSAGetLastError());
      continue;
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(socket.Get(), FIONBIO, &nonBlocking) != 0) {
      problem = SocketError(WSAGetLastError());
      continue;
    }
    if (connect(socket.Get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        problem = SocketError(WSAGetLastError());
        continue;
      }
      const TReady ready = Wait(socket.Get(), TWaitFor::kConnect, deadline);
      if (ready == TReady::kTimedOut) {
        problem = std::string("no connection within ")
                      .append(std::to_string(kConnectTimeout.count()))
                      .append(" ms");
        continue;
      }
      int err = 0;
      int len = sizeof err;
      if (getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) !=
              0 ||
          err != 0 || ready == TReady::kFailed) {
        problem = SocketError(err != 0 ? err : WSAGetLastError());
        continue;
      }
    }
    problem.clear();
    return socket;
  }
  return TWin32Socket();
}

void SetOption(SOCKET socket, int level, int name, BOOL value) {
  setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

std::unique_ptr<INetSocket> ConnectTcp(const std::string& host, std::uint16_t port,
                                       std::string& problem) {
  if (const int error = Winsock().Error(); error != 0) {
    problem = "Winsock: " + SocketError(error);
    return nullptr;
  }
  TWin32Socket socket = Connect(host, port, Clock::now() + kConnectTimeout, problem);
  if (!socket.Valid()) return nullptr;
  // Every frame goes out at once; the system ends the connection when the server stops answering.
  SetOption(socket.Get(), IPPROTO_TCP, TCP_NODELAY, TRUE);
  SetOption(socket.Get(), SOL_SOCKET, SO_KEEPALIVE, TRUE);
  tcp_keepalive keepalive{1, kKeepIdleS * 1000, kKeepIntervalS * 1000};
  DWORD returned = 0;
  WSAIoctl(socket.Get(), SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned,
           nullptr, nullptr);
  return std::make_unique<TWin32NetSocket>(std::move(socket));
}
