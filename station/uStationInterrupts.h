// How an operator stops the terminal station: Ctrl-C, SIGTERM and SIGHUP (the terminal closed) on
// POSIX; Ctrl-C, Ctrl-Break and the closing of the console on Windows. Each calls `cancel` on the
// thread of the event loop, from where the station cancels every update.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class TStationInterrupts {
 public:
  // `context` lives on the event loop's thread at least as long as this.
  TStationInterrupts(QObject& context, std::function<void()> cancel);
  // Restores what was before. On Windows a closing console, which ends the process once its handler
  // returns, is held until then (at most a few seconds), so that the children end first.
  ~TStationInterrupts();
  TStationInterrupts(const TStationInterrupts&) = delete;
  TStationInterrupts& operator=(const TStationInterrupts&) = delete;

 private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};
