// Waiting on a descriptor against one deadline, for the POSIX back ends of the port layer (the
// serial device and the network port): poll in a loop that survives signals and never wakes early.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "link/uDeadline.h"

// Waits for `events` on `fd` until `deadline`. Returns the events that came (0 when the deadline
// passed), or nullopt when poll itself failed.
inline std::optional<short> WaitFor(int fd, short events,
                                    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, MsUntil(deadline));
    if (r >= 0) return r == 0 ? short{0} : p.revents;
    if (errno != EINTR) return std::nullopt;
  }
}
