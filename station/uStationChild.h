// One travik-update child process of the station: started with its standard output and error on
// pipes that the station reads without blocking, ended by signal, always reaped.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "link/uPosixFd.h"

class TStationChild {
 public:
  // Starts `argv` (argv[0] the program's path) with stdin on a pipe whose write end only the
  // station holds: it reaches its end when the station goes away, however it ended, and an update
  // started with --cancel-on-eof is then cancelled. The child gets the default signal mask and
  // dispositions, and SIGTERM when the station dies. Throws std::system_error when the program
  // cannot be started.
  explicit TStationChild(const std::vector<std::string>& argv);
  // A child still running is killed and reaped.
  ~TStationChild();
  TStationChild(const TStationChild&) = delete;
  TStationChild& operator=(const TStationChild&) = delete;

  pid_t Pid() const { return FPid; }
  // Read ends of stdout and stderr, -1 once closed.
  int OutFd() const { return FOut.Get(); }
  int ErrFd() const { return FErr.Get(); }

  // Reads what stdout holds; returns the complete lines (without line end). At end of file the
  // pipe is closed and a last line without line end is returned too.
  std::vector<std::string> ReadOut();
  // Reads what stderr holds and keeps its last non-empty line.
  void ReadErr();
  const std::string& LastErrLine() const { return FsLastErr; }

  // Collects the exit status once the child ended; true when it has.
  bool Reap();
  // The exit status (128 + the signal when a signal ended it) once reaped.
  std::optional<int> Status() const { return FStatus; }
  // Ended and both pipes read to their end.
  bool Done() const { return FStatus && !FOut.Valid() && !FErr.Valid(); }

  void Signal(int sig) const;

 private:
  pid_t FPid = -1;
  // The write end of the child's stdin, held open while the station lives; nothing is written.
  TPosixFd FIn;
  TPosixFd FOut;
  TPosixFd FErr;
  std::string FOutPending;
  std::string FErrPending;
  std::string FsLastErr;
  std::optional<int> FStatus;
};
