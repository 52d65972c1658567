// The network port's TCP socket with BSD sockets.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "link/uNetSocket.h"
#include "link/uPosixFd.h"
#include "link/uPosixWait.h"

namespace {

using Clock = INetSocket::Clock;

// The result is ignored, so an option that the system refuses leaves the connection in use without
// it.
void SetOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

class TPosixSocket final : public INetSocket {
 public:
  explicit TPosixSocket(TPosixFd fd) : FFd(std::move(fd)) {}

  // The deadline is already reached, so this looks without waiting. No event is asked for because
  // poll reports hang-up, error and invalid descriptor unasked.
  bool Healthy() override {
    const auto ev = WaitFor(FFd.Get(), 0, Clock::now());
    return ev && (*ev & (POLLHUP | POLLERR | POLLNVAL)) == 0;
  }

  // True does not mean that everything went out: when the deadline passes first, the result is
  // still true and `sent` is below n. If the kernel takes 5 of 8 bytes, the next round offers the
  // remaining 3 from bytes + 5.
  bool Send(const std::uint8_t* bytes, std::size_t n, std::size_t& sent,
            Clock::time_point deadline) override {
    sent = 0;
    while (sent < n) {
      // MSG_NOSIGNAL: a connection the server has closed fails the call instead of raising SIGPIPE.
      const ssize_t r = send(FFd.Get(), bytes + sent, n - sent, MSG_NOSIGNAL);
      if (r > 0) {
        sent += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Reached when the kernel's send buffer is full; waiting for room here keeps the loop from
      // spinning on the non-blocking socket.
      const auto ev = WaitFor(FFd.Get(), POLLOUT, deadline);
      if (!ev || (*ev & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      if (*ev == 0) return true;
    }
    return true;
  }

  // The capacity must be above 0: recv also returns 0 for an empty buffer, which would be taken
  // for a close by the server.
  std::optional<std::size_t> Receive(std::uint8_t* bytes, std::size_t capacity,
                                     Clock::time_point deadline) override {
    const auto ev = WaitFor(FFd.Get(), POLLIN, deadline);
    if (!ev) return std::nullopt;
    if (*ev == 0) return 0;
    const ssize_t r = recv(FFd.Get(), bytes, capacity, 0);
    if (r == 0) return std::nullopt;
    if (r < 0) {
      // Readiness can be gone by the time recv runs. That counts as nothing received, so 0 can
      // come back before the deadline.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return std::nullopt;
    }
#ifdef TCP_QUICKACK
    // Linux falls back to delayed acknowledgements after a while; an answer that comes in several
    // segments would wait for each acknowledgement.
    SetOption(FFd.Get(), IPPROTO_TCP, TCP_QUICKACK, 1);
#endif
    return static_cast<std::size_t>(r);
  }

 private:
  TPosixFd FFd;
};

// A connected, non-blocking TCP socket to host:port within the deadline, or the invalid descriptor
// and the reason.
TPosixFd Connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                 std::string& problem) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); r != 0) {
    problem = host + ": " + (r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r));
    return TPosixFd();
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  // Stays only if the list is empty; otherwise each failed address overwrites it, and the caller
  // gets the reason of the last one.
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
      // The addresses share one deadline: if the first uses 3000 of 5000 ms before failing, the
      // next has 2000 left.
      const auto ev = WaitFor(fd.Get(), POLLOUT, deadline);
      if (!ev || *ev == 0) {
        problem = std::string("no connection within ")
                      .append(std::to_string(kConnectTimeout.count()))
                      .append(" ms");
        continue;
      }
      // A socket also turns writable when its connect fails, so only SO_ERROR tells the outcome.
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        problem = std::strerror(err != 0 ? err : errno);
        continue;
      }
    }
    // Drops the reason left by an earlier address that failed.
    problem.clear();
    return fd;
  }
  return TPosixFd();
}

}  // namespace

std::unique_ptr<INetSocket> ConnectTcp(const std::string& host, std::uint16_t port,
                                       std::string& problem) {
  // The deadline is set before the name is resolved, so a slow lookup shortens the time left for
  // connecting.
  TPosixFd fd = Connect(host, port, Clock::now() + kConnectTimeout, problem);
  if (!fd.Valid()) return nullptr;
  // Every frame goes out at once; the kernel ends the connection when the server stops answering.
  SetOption(fd.Get(), IPPROTO_TCP, TCP_NODELAY, 1);
  SetOption(fd.Get(), SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
  // Taken alone, these values end a silent connection after about 5 + 3 * 2 = 11 seconds.
  SetOption(fd.Get(), IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
  SetOption(fd.Get(), IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
  SetOption(fd.Get(), IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
#endif
#ifdef TCP_USER_TIMEOUT
  // Keepalive probes test an idle connection; this limit covers data that was sent and never
  // acknowledged.
  SetOption(fd.Get(), IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
#endif
#ifdef TCP_QUICKACK
  SetOption(fd.Get(), IPPROTO_TCP, TCP_QUICKACK, 1);
#endif
  return std::make_unique<TPosixSocket>(std::move(fd));
}
