// What travik-update needs of the terminal (POSIX) or console (Windows) it runs on. These are the
// only calls of the program that depend on the operating system's terminal interface.
#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

// Asks `question` on the controlling terminal of the process and returns the line typed in answer,
// without its line end ("" when the terminal closes first). Empty when the process has no
// controlling terminal. The terminal is used whatever stdin and stderr are, so the question is seen
// when they are files or pipes.
std::optional<std::string> AskOnControllingTerminal(const std::string& question);

// Width of the terminal that `stream` writes to, in columns; 0 when it is no terminal or does not
// say.
int TerminalColumns(std::FILE* stream);

// True when standard input is an interactive terminal or console (a question can be asked there).
bool StdinIsTerminal();
// True when standard error is an interactive terminal or console that can draw the progress bar
// (on Windows a console that takes the escape sequence that erases a line).
bool StderrShowsProgressBar();

// True once the operator asked for a cancel while an update ran; never cleared, so that every later
// attempt is cancelled as well.
bool CancelRequested();

// While it lives and standard input is a pipe: when the pipe reaches its end (the program at its
// other end closed it, or went away however it ended), the update is cancelled as by Ctrl-C. A
// station that starts travik-update this way leaves no update running behind it. Standard input
// that is no pipe (a terminal, a file, /dev/null, NUL) is left alone.
class TCancelAtInputEnd {
 public:
  TCancelAtInputEnd();
  ~TCancelAtInputEnd();
  TCancelAtInputEnd(const TCancelAtInputEnd&) = delete;
  TCancelAtInputEnd& operator=(const TCancelAtInputEnd&) = delete;

 private:
  std::atomic<bool> FbStop{false};
  std::thread FWatcher;
};

// While it lives, an update runs: Ctrl-C, SIGTERM and SIGHUP (POSIX), or Ctrl-C, Ctrl-Break and the
// console window closing (Windows), set bCancel and the cancel request; the worker stops at its
// next try and closes the port. On POSIX a reader that goes away from stdout does not kill the
// program mid-programming.
class TCancelOnInterrupt {
 public:
  TCancelOnInterrupt();
  ~TCancelOnInterrupt();
  TCancelOnInterrupt(const TCancelOnInterrupt&) = delete;
  TCancelOnInterrupt& operator=(const TCancelOnInterrupt&) = delete;
};
