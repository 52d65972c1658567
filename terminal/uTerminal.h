// The terminal (POSIX) or console (Windows) that travik-update and travik-station run on. These are
// the only calls of the terminal programs that depend on the operating system's terminal interface.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

struct TTerminalSize {
  std::size_t iLines = 0;
  std::size_t iColumns = 0;
};

// Whether `stream` shows on an interactive terminal (on Windows: a console, not the NUL device or a
// file).
bool IsTerminal(std::FILE* stream);
// Makes the terminal of `stream` draw the escape sequences that move the cursor and erase a line
// (the console of Windows 10 and later does once asked; an older one refuses); false when it cannot
// or `stream` is no terminal, and the program then writes plain lines.
bool EnableEscapeSequences(std::FILE* stream);
// The size of the terminal that `stream` shows on; nothing when it is none or does not say.
std::optional<TTerminalSize> TerminalSize(std::FILE* stream);
// The width of the terminal that `stream` shows on, in columns; 0 when it is none or does not say.
int TerminalColumns(std::FILE* stream);

// Asks `question` on the controlling terminal of the process (on Windows its console) and returns
// the line typed in answer, without its line end ("" when the terminal closes first). Empty when
// the process has none. The terminal is used whatever stdin and stderr are, so the question is seen
// when they are files or pipes.
std::optional<std::string> AskOnControllingTerminal(const std::string& question);
