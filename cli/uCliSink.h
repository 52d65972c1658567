// The notification channel of the command-line program: workers post (code, value) pairs into a
// queue that the main thread drains in the order posted.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "link/uNotificationSink.h"

class TQueueSink : public INotificationSink {
 public:
  // Thread-safe; returns at once: the lock is only ever held to move one pair in or out.
  void Post(int code, int value) override;
  // The oldest pair; waits until there is one.
  std::pair<int, int> Take();

 private:
  std::mutex FMutex;
  std::condition_variable FPosted;
  std::deque<std::pair<int, int>> FQueue;
};
