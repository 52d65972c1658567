#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "station/uStationInterrupts.h"

namespace {

using namespace std::chrono_literals;

// Windows ends the process about 5 s after the console's close event, whatever its handler does;
// the handler holds it this long at most, for the children to end their updates and the summary to
// be written. Each child is cancelled by the close event as well, as they share the console.
constexpr auto kCloseGrace = 4500ms;
constexpr auto kClosePoll = 20ms;

// The handler runs on a thread that the system starts for each console event; it reaches the
// event loop through the context while one is there.
std::mutex gMutex;
QObject* gContext = nullptr;
std::function<void()>* gCancel = nullptr;
std::atomic<bool> gDone{false};

void PostCancel() {
  const std::lock_guard lock(gMutex);
  if (gContext == nullptr) return;
  QMetaObject::invokeMethod(gContext, *gCancel, Qt::QueuedConnection);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      PostCancel();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      PostCancel();
      const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
      while (!gDone.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kClosePoll);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

class TStationInterrupts::TImpl {
 public:
  TImpl(QObject& context, std::function<void()> cancel) : FCancel(std::move(cancel)) {
    {
      const std::lock_guard lock(gMutex);
      gContext = &context;
      gCancel = &FCancel;
    }
    gDone.store(false);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  }

  ~TImpl() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    {
      const std::lock_guard lock(gMutex);
      gContext = nullptr;
      gCancel = nullptr;
    }
    gDone.store(true);
  }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

 private:
  std::function<void()> FCancel;
};

TStationInterrupts::TStationInterrupts(QObject& context, std::function<void()> cancel)
    : FImpl(std::make_unique<TImpl>(context, std::move(cancel))) {}

TStationInterrupts::~TStationInterrupts() = default;
