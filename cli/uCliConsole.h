// What the command-line program needs of its terminal (POSIX) or console (Windows): whether the
// standard streams are interactive, and the cancel of an update by the operator.
#pragma once

// True when standard input is an interactive terminal or console (a question can be asked there).
bool StdinIsTerminal();
// True when standard error is an interactive terminal or console that can draw the progress bar
// (on Windows a console that takes the escape sequence that erases a line).
bool StderrShowsProgressBar();

// True once the operator asked for a cancel while an update ran; never cleared, so that every later
// attempt is cancelled as well.
bool CancelRequested();

// While it lives, an update runs: Ctrl-C and SIGTERM (POSIX), or Ctrl-C, Ctrl-Break and the console
// window closing (Windows), set bCancel and the cancel request; the worker stops at its next try
// and closes the port. On POSIX a reader that goes away from stdout does not kill the program
// mid-programming.
class TCancelOnInterrupt {
 public:
  TCancelOnInterrupt();
  ~TCancelOnInterrupt();
  TCancelOnInterrupt(const TCancelOnInterrupt&) = delete;
  TCancelOnInterrupt& operator=(const TCancelOnInterrupt&) = delete;
};
