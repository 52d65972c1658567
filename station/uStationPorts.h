// The ports that the station in watch mode takes: those that appear in a folder (--watch-dir, where
// the links of plugged-in loggers appear), or by default the serial ports of the port list.
#pragma once

#include <set>
#include <string>

#include "link/uPosixFd.h"

class TPortWatcher {
 public:
  // `sWatchDir` empty: the USB serial ports known under `sysfsRoot` whose node exists in /dev.
  TPortWatcher(std::string sWatchDir, std::string sysfsRoot);

  // Readable when the watched folder changed; -1 when it cannot be watched (then only the
  // periodic scan sees changes).
  int Fd() const { return FNotify.Get(); }
  // Consumes the change notices; returns the ports whose entry went away meanwhile, so that a
  // port that went and came back between two scans counts as gone.
  std::set<std::string> TakeRemoved();
  // The ports there now.
  std::set<std::string> Scan() const;

 private:
  std::string FsDir;
  std::string FsSysfsRoot;
  TPosixFd FNotify;
};
