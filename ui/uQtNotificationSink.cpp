#include "ui/uQtNotificationSink.h"

#include <utility>

TQtNotificationSink::TQtNotificationSink(THandler handler, QObject* parent)
    : QObject(parent), FHandler(std::move(handler)) {}

void TQtNotificationSink::Post(int code, int value) {
  // A queued call runs in the event loop of this object's thread; Qt drops it when the object is
  // gone by then.
  QMetaObject::invokeMethod(
      this, [this, code, value] { FHandler(code, value); }, Qt::QueuedConnection);
}
