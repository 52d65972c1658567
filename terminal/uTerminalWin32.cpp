// The console calls on Windows: the console mode of a stream, its window size and the process's
// console itself (CONIN$, CONOUT$).
#include <io.h>
#include <windows.h>

#include "link/uWin32Handle.h"
#include "link/uWin32Text.h"
#include "terminal/uTerminal.h"

namespace {

HANDLE HandleOf(std::FILE* stream) {
  const int fd = _fileno(stream);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A handle of the console itself: CONIN$ or CONOUT$.
TWin32Handle OpenConsole(const wchar_t* name) {
  return TWin32Handle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  // _isatty holds for the NUL device too; only a console has a console mode.
  DWORD mode = 0;
  const HANDLE handle = HandleOf(stream);
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool EnableEscapeSequences(std::FILE* stream) {
  DWORD mode = 0;
  const HANDLE handle = HandleOf(stream);
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<TTerminalSize> TerminalSize(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE handle = HandleOf(stream);
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) {
    return std::nullopt;
  }
  return TTerminalSize{static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1),
                       static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1)};
}

int TerminalColumns(std::FILE* stream) {
  const auto size = TerminalSize(stream);
  return size ? static_cast<int>(size->iColumns) : 0;
}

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
