// How an operator stops a terminal program: Ctrl-C, SIGTERM and SIGHUP (the terminal closed) on
// POSIX; Ctrl-C, Ctrl-Break and the closing of the console (also log-off and shut-down) on Windows.
// And how a program started by another learns that the other went away: the end of its input pipe.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class TInterrupts {
 public:
  // While it lives, each interrupt calls `onInterrupt` on a thread of its own (never in a signal
  // handler), so it may do anything that is safe from another thread. Windows ends the process
  // once the handler of a closing console returns, and at the latest about 5 s after the event:
  // the handler holds the process until this object is destroyed, at most `closeGrace`, so that the
  // program can end its work first.
  TInterrupts(std::function<void()> onInterrupt, std::chrono::milliseconds closeGrace);
  // Restores what was before; no call of `onInterrupt` is running or comes after it.
  ~TInterrupts();
  TInterrupts(const TInterrupts&) = delete;
  TInterrupts& operator=(const TInterrupts&) = delete;

 private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// While it lives, a reader that goes away from a pipe on stdout or stderr does not kill the program
// (SIGPIPE on POSIX): its writes fail instead. Nothing to do on Windows.
class TIgnoreBrokenPipe {
 public:
  TIgnoreBrokenPipe();
  ~TIgnoreBrokenPipe();
  TIgnoreBrokenPipe(const TIgnoreBrokenPipe&) = delete;
  TIgnoreBrokenPipe& operator=(const TIgnoreBrokenPipe&) = delete;
};

// While it lives and standard input is a pipe: when the pipe reaches its end (the program at its
// other end closed it, or went away however it ended), `onEnd` is called once, on a thread of its
// own. Whatever is written to the pipe is read and dropped. Standard input that is no pipe (a
// terminal, a file, /dev/null, NUL) is left alone.
class TInputEndWatch {
 public:
  explicit TInputEndWatch(std::function<void()> onEnd);
  ~TInputEndWatch();
  TInputEndWatch(const TInputEndWatch&) = delete;
  TInputEndWatch& operator=(const TInputEndWatch&) = delete;

 private:
  std::atomic<bool> FbStop{false};
  std::thread FWatcher;
};
