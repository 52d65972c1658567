// The pseudo-terminal that the simulated logger serves: the master side is the logger's end of the
// line, the slave side (its path) is the port that the tool opens.
#pragma once

#include <string>

#include "link/uPosixFd.h"

class TSimPty {
 public:
  // Opens a new pseudo-terminal in raw mode; on failure Valid() is false and Error() says why.
  TSimPty();
  bool Valid() const { return FMaster.Valid(); }
  const std::string& Error() const { return FsError; }
  const std::string& Path() const { return FsPath; }
  int Master() const { return FMaster.Get(); }
  // Readable whenever a process closed the port side.
  int CloseWatch() const { return FWatch.Get(); }
  // After the tool closed the port side: consumes the notices and lifts the exclusive use that the
  // tool may have set, which would otherwise outlive it because this process keeps the port open.
  void PortClosed();

 private:
  void Fail(const std::string& sCall);

  TPosixFd FMaster;
  // Kept open so that the line does not hang up while no tool has the port open.
  TPosixFd FSlave;
  TPosixFd FWatch;
  std::string FsPath;
  std::string FsError;
};
