// What travik-update needs of the terminal it runs on. These are the only calls of the program
// that depend on the operating system's terminal interface.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

// Asks `question` on the controlling terminal of the process and returns the line typed in answer,
// without its line end ("" when the terminal closes first). Empty when the process has no
// controlling terminal. The terminal is used whatever stdin and stderr are, so the question is seen
// when they are files or pipes.
std::optional<std::string> AskOnControllingTerminal(const std::string& question);

// Width of the terminal that `stream` writes to, in columns; 0 when it is no terminal or does not
// say.
int TerminalColumns(std::FILE* stream);
