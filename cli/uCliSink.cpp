#include "cli/uCliSink.h"

void TQueueSink::Post(int code, int value) {
  const auto now = TUpdateClock::now();
  const std::lock_guard lock(FMutex);
  FQueue.push_back({code, value, now});
  // Notified under the lock: once the reader has taken a worker's final pair it may end the
  // program, and by then this call no longer touches the sink.
  FPosted.notify_one();
}

TPosted TQueueSink::Take() {
  std::unique_lock lock(FMutex);
  FPosted.wait(lock, [this] { return !FQueue.empty(); });
  const TPosted posted = FQueue.front();
  FQueue.pop_front();
  return posted;
}
