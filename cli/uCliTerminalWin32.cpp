// The console calls of travik-update on Windows: the process's console, its window width, and the
// console control handler for Ctrl-C and the closing of the console.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "cli/uCliTerminal.h"
#include "link/uGlobals.h"
#include "link/uWin32Handle.h"
#include "link/uWin32Text.h"

namespace {

// How long the handler of a closing console waits for the cancelled update to close the port;
// Windows ends the process about 5 s after the close event whatever the handler does.
constexpr auto kCloseGraceMs = std::chrono::milliseconds(4000);
constexpr auto kClosePollMs = std::chrono::milliseconds(20);

// How often the watch of standard input looks at its pipe.
constexpr auto kInputPollMs = std::chrono::milliseconds(100);

std::atomic<bool> gCancelRequested{false};
// True while a TCancelOnInterrupt lives, that is while an update runs.
std::atomic<bool> gUpdateRunning{false};

// A handle of the console itself: CONIN$ or CONOUT$.
TWin32Handle OpenConsole(const wchar_t* name) {
  return TWin32Handle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
}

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

std::optional<std::string> AskOnControllingTerminal(const std::string& question) {
  // The console of the process, whatever its standard streams are; there is none for a process
  // started without one (a service, a program with its streams in files and no console).
  const TWin32Handle in = OpenConsole(L"CONIN$");
  const TWin32Handle out = OpenConsole(L"CONOUT$");
  DWORD mode = 0;
  if (!in.Valid() || !out.Valid() || !GetConsoleMode(in.Get(), &mode)) {
    return std::nullopt;
  }
  const std::wstring text = Widen(question);
  DWORD written = 0;
  if (!WriteConsoleW(out.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return std::string();
  }
  // Line input with echo, as the console gives it by default.
  SetConsoleMode(in.Get(), mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  std::wstring answer;
  for (;;) {
    wchar_t c = 0;
    DWORD read = 0;
    if (!ReadConsoleW(in.Get(), &c, 1, &read, nullptr) || read == 0 || c == L'\n') break;
    answer += c;
  }
  SetConsoleMode(in.Get(), mode);
  if (!answer.empty() && answer.back() == L'\r') answer.pop_back();
  return Narrow(answer);
}

int TerminalColumns(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return 0;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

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

TCancelAtInputEnd::TCancelAtInputEnd() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_PIPE) return;
  // A read of an anonymous pipe cannot be interrupted; peeking at it can be stopped at any time.
  FWatcher = std::thread([this, in] {
    std::array<char, 256> discarded{};
    while (!FbStop.load()) {
      DWORD waiting = 0;
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr)) {
        // ERROR_BROKEN_PIPE: every writer has closed its end.
        gCancelRequested.store(true);
        bCancel.store(true);
        return;
      }
      if (waiting == 0) {
        std::this_thread::sleep_for(kInputPollMs);
        continue;
      }
      DWORD read = 0;
      ReadFile(in, discarded.data(), std::min(waiting, static_cast<DWORD>(discarded.size())), &read,
               nullptr);
    }
  });
}

TCancelAtInputEnd::~TCancelAtInputEnd() {
  FbStop.store(true);
  if (FWatcher.joinable()) FWatcher.join();
}

TCancelOnInterrupt::TCancelOnInterrupt() {
  gUpdateRunning.store(true);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TCancelOnInterrupt::~TCancelOnInterrupt() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  gUpdateRunning.store(false);
}
