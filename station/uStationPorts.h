// The ports that the station in watch mode takes: those that appear in a folder (--watch-dir, where
// the links of plugged-in loggers appear), or by default the serial ports of the port list (on
// Windows the COM ports of the registry's serial map).
#pragma once

#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include "link/uPosixFd.h"
#endif

class TStationPortScan {
 public:
  // `sWatchDir` empty: the USB serial ports known under `sysfsRoot` whose node exists in /dev.
  // Windows has no folder of port devices: there both are ignored.
  TStationPortScan(std::string sWatchDir, std::string sysfsRoot);

  // Readable when the watched folder changed; -1 when it cannot be watched (then only the
  // periodic scan sees changes), and always on Windows.
  int Fd() const;
  // Consumes the change notices; returns the ports whose entry went away meanwhile, so that a
  // port that went and came back between two scans counts as gone.
  std::set<std::string> TakeRemoved();
  // The ports there now.
  std::set<std::string> Scan() const;

#ifndef _WIN32
 private:
  std::string FsDir;
  std::string FsSysfsRoot;
  TPosixFd FNotify;
#endif
};
