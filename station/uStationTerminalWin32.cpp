#include <io.h>
#include <windows.h>

#include "station/uStationTerminal.h"

namespace {

HANDLE HandleOf(std::FILE* stream) {
  const int fd = _fileno(stream);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  // _isatty holds for the NUL device too; only a console has a console mode.
  DWORD mode = 0;
  const HANDLE handle = HandleOf(stream);
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool PrepareLiveView(std::FILE* stream) {
  DWORD mode = 0;
  const HANDLE handle = HandleOf(stream);
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  // The console of Windows 10 and later draws the escape sequences once asked to; an older one
  // refuses, and gets plain lines.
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
