/*
 * Drives the master side of a pseudo-terminal with a time limit on each transfer. The descriptor
 * is non-blocking, so Write and Read try the transfer first, then poll for the time left and carry
 * on after the bytes already moved. The deadline is fixed once at the start, so partial transfers
 * do not extend it.
 */
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point deadline) {
  // Rounded up: with 0.4 ms left, poll waits 1 ms instead of 0, which would spin until the
  // deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyPair::PtyPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw std::system_error(errno, std::generic_category(), "posix_openpt");
  std::array<char, 128> name{};
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name.data(), name.size()) != 0 ||
      fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
    // close may overwrite errno, so it is saved first; the destructor does not run when a
    // constructor throws, so the descriptor is closed here.
    const int err = errno;
    close(master_);
    throw std::system_error(err, std::generic_category(), "pseudo-terminal set-up");
  }
  slavePath_ = name.data();
}

PtyPair::~PtyPair() {
  CloseMaster();
}

bool PtyPair::Write(const Bytes& bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = write(master_, bytes.data() + done, bytes.size() - done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{master_, POLLOUT, 0};
    if (poll(&p, 1, MsUntil(deadline)) <= 0 && Clock::now() >= deadline) return false;
  }
  return true;
}

bool PtyPair::Write(const std::string& text, std::chrono::milliseconds timeout) {
  return Write(Bytes(text.begin(), text.end()), timeout);
}

PtyPair::Bytes PtyPair::Read(std::size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Bytes got(n);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = read(master_, got.data() + done, n - done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    // On Linux, reading the master fails with EIO once the slave's last descriptor is closed; the
    // bytes read before that are still returned.
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, MsUntil(deadline)) <= 0 && Clock::now() >= deadline) break;
  }
  got.resize(done);
  return got;
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Makes a second call, such as the destructor's, do nothing.
  master_ = -1;
}
