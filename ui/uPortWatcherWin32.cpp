#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWidget>

#include "ui/uPortList.h"
#include "ui/uPortWatcher.h"

// Windows sends WM_DEVICECHANGE to every top-level window when a port comes or goes; the program
// registers for no device notifications. Only the main window's copy counts, so that the other
// top-level windows do not report the same change again.
class TPortWatcher::TDeviceChangeFilter final : public QAbstractNativeEventFilter {
 public:
  TDeviceChangeFilter(TPortWatcher& watcher, QObject* window)
      : FWatcher(watcher), FWindow(qobject_cast<QWidget*>(window)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TDeviceChangeFilter() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }
  TDeviceChangeFilter(const TDeviceChangeFilter&) = delete;
  TDeviceChangeFilter& operator=(const TDeviceChangeFilter&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "windows_generic_MSG" || FWindow == nullptr) return false;
    const MSG& msg = *static_cast<const MSG*>(message);
    if (msg.hwnd != reinterpret_cast<HWND>(FWindow->internalWinId())) return false;
    if (IsPortDeviceChange(msg)) emit FWatcher.TtyNodesChanged();
    // The message goes on to Qt as well: this only listens.
    return false;
  }

 private:
  TPortWatcher& FWatcher;
  QWidget* FWindow;
};

TPortWatcher::TPortWatcher(const QString&, QObject* parent)
    : QObject(parent), FFilter(std::make_unique<TDeviceChangeFilter>(*this, parent)) {}

TPortWatcher::~TPortWatcher() = default;
