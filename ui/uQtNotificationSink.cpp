#include "ui/uQtNotificationSink.h"

TQtNotificationSink::TQtNotificationSink(THandler handler, QObject* parent)
    : QObject(parent), FHandler(std::move(handler)) {}

TQtNotificationSink::~TQtNotificationSink() {
  const std::lock_guard<std::mutex> lock(FLock);
}

void TQtNotificationSink::Post(int code, int value) {
  const std::lock_guard<std::mutex> lock(FLock);
  FQueue.emplace_back(code, value);
  // A queued call runs in the event loop of this object's thread; Qt drops it when the object is
  // gone by then. The pair itself travels through the queue above. The call is queued under the
  // lock, so that the sink is not destroyed while a worker still uses it here.
  QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
}

void TQtNotificationSink::Deliver() {
  for (;;) {
    std::pair<int, int> notification;
    {
      const std::lock_guard<std::mutex> lock(FLock);
      if (FQueue.empty()) return;
      notification = FQueue.front();
      FQueue.pop_front();
    }
    FHandler(notification.first, notification.second);
  }
}
