// The window's end of the notification channel: a worker posts (code, value) from its own thread
// and the pair is handed to the window's handler on the window's thread, in the order posted.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "link/uNotificationSink.h"

class TQtNotificationSink final : public QObject, public INotificationSink {
  Q_OBJECT

 public:
  using THandler = std::function<void(int code, int value)>;

  // The handler runs on the thread of `parent` (the window thread).
  TQtNotificationSink(THandler handler, QObject* parent);
  // Waits for a Post that a worker's thread is still in the middle of: its last notification may
  // have been delivered before the call that queued it has returned.
  ~TQtNotificationSink() override;

  // Thread-safe; queues the pair and a call of the handler, and returns at once.
  void Post(int code, int value) override;

 private:
  // On the window thread: hands the queued pairs to the handler, oldest first. A handler that
  // runs a modal window lets later pairs through meanwhile, still in order.
  Q_INVOKABLE void Deliver();

  THandler FHandler;
  std::mutex FLock;
  std::deque<std::pair<int, int>> FQueue;
};
