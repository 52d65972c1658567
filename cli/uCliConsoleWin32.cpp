#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/uCliConsole.h"
#include "link/uGlobals.h"

namespace {

// How long the handler of a closing console waits for the cancelled update to close the port;
// Windows ends the process about 5 s after the close event whatever the handler does.
constexpr auto kCloseGraceMs = std::chrono::milliseconds(4000);
constexpr auto kClosePollMs = std::chrono::milliseconds(20);

std::atomic<bool> gCancelRequested{false};
// True while a TCancelOnInterrupt lives, that is while an update runs.
std::atomic<bool> gUpdateRunning{false};

bool IsConsole(DWORD stdHandle, DWORD& mode) {
  const HANDLE handle = GetStdHandle(stdHandle);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gCancelRequested.store(true);
      bCancel.store(true);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      gCancelRequested.store(true);
      bCancel.store(true);
      // The process ends when this returns: give the worker the time to stop at its next try and
      // close the port first.
      const auto deadline = std::chrono::steady_clock::now() + kCloseGraceMs;
      while (gUpdateRunning.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kClosePollMs);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool StdinIsTerminal() {
  DWORD mode = 0;
  return IsConsole(STD_INPUT_HANDLE, mode);
}

bool StderrShowsProgressBar() {
  DWORD mode = 0;
  if (!IsConsole(STD_ERROR_HANDLE, mode)) return false;
  // The bar redraws its line with "\r" and the escape sequence that erases the line.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE),
                        mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool CancelRequested() {
  return gCancelRequested.load();
}

TCancelOnInterrupt::TCancelOnInterrupt() {
  gUpdateRunning.store(true);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TCancelOnInterrupt::~TCancelOnInterrupt() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  gUpdateRunning.store(false);
}
