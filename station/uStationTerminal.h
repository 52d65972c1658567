// The terminal the station runs on: a terminal on POSIX, the console on Windows.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>

struct TTerminalSize {
  std::size_t iLines = 0;
  std::size_t iColumns = 0;
};

// Whether `stream` shows on a terminal (on Windows: a console, not the NUL device or a file).
bool IsTerminal(std::FILE* stream);
// Makes the terminal of `stream` draw the live view's escape sequences (cursor up, erase); false
// when it cannot, and the view is then plain lines.
bool PrepareLiveView(std::FILE* stream);
// The size of the terminal that `stream` shows on; nothing when it is none.
std::optional<TTerminalSize> TerminalSize(std::FILE* stream);
