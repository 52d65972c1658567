// A connected TCP socket for the network port (uRS232Net.cpp), the thin layer over the system's
// sockets: BSD sockets on POSIX (uNetSocketPosix.cpp), Winsock on Windows (uNetSocketWin32.cpp).
// Every call is bounded by a deadline; none raises.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class INetSocket {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~INetSocket() = default;
  // Whether the connection stands: no error and no hang-up is pending on it.
  virtual bool Healthy() = 0;
  // Sends the n bytes unless `deadline` passes first; `sent` holds the count sent. False when the
  // connection failed.
  virtual bool Send(const std::uint8_t* bytes, std::size_t n, std::size_t& sent,
                    Clock::time_point deadline) = 0;
  // Waits until `deadline` for bytes and takes up to `capacity` of what came: their count, 0 when
  // none came in time, nullopt when the connection failed or the server closed it.
  virtual std::optional<std::size_t> Receive(std::uint8_t* bytes, std::size_t capacity,
                                             Clock::time_point deadline) = 0;
};

// Name resolution and connection together.
inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
// A frozen server or a cut cable: keepalive probes after this much quiet, this far apart, and the
// connection ends after so many unanswered ones (Windows sends its own fixed number). Where the
// system has it, the connection also ends when sent data stays unacknowledged for kUserTimeoutMs.
inline constexpr int kKeepIdleS = 5;
inline constexpr int kKeepIntervalS = 2;
inline constexpr int kKeepCount = 3;
inline constexpr unsigned kUserTimeoutMs = 10000;

// Resolves `host` and connects to the first of its addresses that answers within kConnectTimeout;
// the socket is non-blocking, sends every segment at once (TCP_NODELAY) and keeps the connection
// alive. On failure nullptr and, in `problem`, the system's reason.
std::unique_ptr<INetSocket> ConnectTcp(const std::string& host, std::uint16_t port,
                                       std::string& problem);
