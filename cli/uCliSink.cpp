#include "cli/uCliSink.h"

void TQueueSink::Post(int code, int value) {
  const std::lock_guard lock(FMutex);
  FQueue.emplace_back(code, value);
  // Notified under the lock: once the reader has taken a worker's final pair it may end the
  // program, and by then this call no longer touches the sink.
  FPosted.notify_one();
}

std::pair<int, int> TQueueSink::Take() {
  std::unique_lock lock(FMutex);
  FPosted.wait(lock, [this] { return !FQueue.empty(); });
  const auto pair = FQueue.front();
  FQueue.pop_front();
  return pair;
}
