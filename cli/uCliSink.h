// The notification channel of the command-line program: workers post (code, value) pairs into a
// queue that the main thread drains in the order posted. Each pair keeps the time it was posted,
// so that the progress times do not depend on when the main thread gets to it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "link/uNotificationSink.h"
#include "ui/uProgressClock.h"

struct TPosted {
  int code = 0;
  int value = 0;
  TUpdateClock::time_point time{};
};

class TQueueSink : public INotificationSink {
 public:
  // Thread-safe; returns at once: the lock is only ever held to move one pair in or out.
  void Post(int code, int value) override;
  // The oldest notification; waits until there is one.
  TPosted Take();

 private:
  std::mutex FMutex;
  std::condition_variable FPosted;
  std::deque<TPosted> FQueue;
};
