/*
 * Records notifications under one mutex and wakes whoever waits for a final one. Post calls the
 * observer before it records, so once WaitFinal returns a notification, the observer has already
 * finished with it.
 */
#include "tests/support/RecordingSink.h"

#include <algorithm>

void RecordingSink::Post(int code, int value) {
  std::function<void(int, int)> observer;
  {
    // The observer is copied out and called without the lock, so it may itself read Notifications
    // or set another observer without deadlock.
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(code, value);
  // Notified under the lock: a waiter that then destroys the sink cannot return before the
  // poster has let go of it.
  std::lock_guard lock(mutex_);
  notifications_.emplace_back(code, value);
  posted_.notify_all();
}

void RecordingSink::SetObserver(std::function<void(int, int)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<RecordingSink::Notification> RecordingSink::Notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::optional<RecordingSink::Notification> RecordingSink::WaitFinal(
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  const auto final = [this] {
    return std::find_if(notifications_.begin(), notifications_.end(),
                        [](const Notification& n) { return IsFinal(n.first); });
  };
  // The condition is checked before the first wait, so a final notification recorded earlier is
  // returned at once.
  if (!posted_.wait_for(lock, timeout, [&] { return final() != notifications_.end(); })) {
    return std::nullopt;
  }
  return *final();
}

bool RecordingSink::IsFinal(int code) {
  return code == Notify::kDone || code == Notify::kError || code == Notify::kRepeat;
}
