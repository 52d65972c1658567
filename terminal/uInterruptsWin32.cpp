// The console control handler on Windows: the system runs it on a thread that it starts for each
// console event.
#include <windows.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "terminal/uInterrupts.h"

namespace {

constexpr auto kClosePoll = std::chrono::milliseconds(20);
// How often the watch of standard input looks at its pipe.
constexpr auto kInputPoll = std::chrono::milliseconds(100);

// The reaction of the TInterrupts that lives, called under the lock so that it is not destroyed
// meanwhile.
std::mutex gMutex;
std::function<void()>* gOnInterrupt = nullptr;
std::chrono::milliseconds gCloseGrace{0};
// True while a TInterrupts lives.
std::atomic<bool> gLive{false};

void CallOnInterrupt() {
  const std::lock_guard lock(gMutex);
  if (gOnInterrupt != nullptr) (*gOnInterrupt)();
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      CallOnInterrupt();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      CallOnInterrupt();
      // The process ends when this returns: give the program the time to end its work first.
      std::chrono::milliseconds grace{0};
      {
        const std::lock_guard lock(gMutex);
        grace = gCloseGrace;
      }
      const auto deadline = std::chrono::steady_clock::now() + grace;
      while (gLive.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kClosePoll);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

class TInterrupts::TImpl {
 public:
  TImpl(std::function<void()> onInterrupt, std::chrono::milliseconds closeGrace)
      : FOnInterrupt(std::move(onInterrupt)) {
    {
      const std::lock_guard lock(gMutex);
      gOnInterrupt = &FOnInterrupt;
      gCloseGrace = closeGrace;
    }
    gLive.store(true);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  }

  ~TImpl() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    {
      const std::lock_guard lock(gMutex);
      gOnInterrupt = nullptr;
    }
    gLive.store(false);
  }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

 private:
  std::function<void()> FOnInterrupt;
};

TInterrupts::TInterrupts(std::function<void()> onInterrupt, std::chrono::milliseconds closeGrace)
    : FImpl(std::make_unique<TImpl>(std::move(onInterrupt), closeGrace)) {}

TInterrupts::~TInterrupts() = default;

TIgnoreBrokenPipe::TIgnoreBrokenPipe() = default;

TIgnoreBrokenPipe::~TIgnoreBrokenPipe() = default;

TInputEndWatch::TInputEndWatch(std::function<void()> onEnd) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_PIPE) return;
  // A read of an anonymous pipe cannot be interrupted; peeking at it can be stopped at any time.
  FWatcher = std::thread([this, in, onEnd = std::move(onEnd)] {
    std::array<char, 256> discarded{};
    while (!FbStop.load()) {
      DWORD waiting = 0;
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr)) {
        // ERROR_BROKEN_PIPE: every writer has closed its end.
        onEnd();
        return;
      }
      if (waiting == 0) {
        std::this_thread::sleep_for(kInputPoll);
        continue;
      }
      DWORD read = 0;
      ReadFile(in, discarded.data(), std::min(waiting, static_cast<DWORD>(discarded.size())), &read,
               nullptr);
    }
  });
}

TInputEndWatch::~TInputEndWatch() {
  FbStop.store(true);
  if (FWatcher.joinable()) FWatcher.join();
}
