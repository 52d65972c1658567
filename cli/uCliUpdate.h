// The update from the command line: the gates of the operator mode, the confirmation, and the
// controller that starts workers and reacts to their notifications as the desktop window does.
#pragma once

#include <cstdio>
#include <string>

#include "cli/uCliOptions.h"
#include "link/uSysfsRoot.h"

// Runs `travik-update --port ...` and returns the exit status. Reads the internal-mode setting and
// the switches into the program-wide flags; asks the confirmation on the controlling terminal, or
// without one on stdin when it is a terminal.
int RunUpdate(const TCliOptions& options);

// Prints the serial ports under `sysfsRoot` (on Windows: of the registry's serial-port map), one
// per line on `out`; when there is none, says so on `err` and where a logger appears.
int RunListPorts(std::FILE* out, std::FILE* err, const std::string& sysfsRoot = SysfsRoot());
// Prints the Overview's columns and the rows of the firmware images as a table.
int RunOverview(std::FILE* out);
