// Waiting against one deadline: the time left as the system's waiting calls (poll, select) take it.
#pragma once

#include <chrono>

// Milliseconds left until `deadline`, rounded up so that a wait never ends before it.
inline int MsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}
