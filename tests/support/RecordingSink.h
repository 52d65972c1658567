// A notification sink that records every (code, value) pair, for tests that watch a worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "link/uNotificationSink.h"

class RecordingSink : public INotificationSink {
 public:
  using Notification = std::pair<int, int>;

  // Thread-safe; runs the observer (if any), records, and wakes WaitFinal.
  void Post(int code, int value) override;

  // Called inside Post before the pair is recorded, on the posting thread; for tests that look
  // at the world at the moment of a notification. Set it before the worker starts.
  void SetObserver(std::function<void(int code, int value)> observer);

  // Everything posted so far, in order.
  std::vector<Notification> Notifications() const;

  // Waits until a final notification (0, 10 or 13) has been posted and returns it; nullopt when
  // none came within `timeout`.
  std::optional<Notification> WaitFinal(
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  static bool IsFinal(int code);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable posted_;
  std::vector<Notification> notifications_;
  std::function<void(int, int)> observer_;
};
