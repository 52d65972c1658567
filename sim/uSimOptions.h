// Command-line options of travik-sim.
#pragma once

#include <string>
#include <vector>

#include "sim/uSimLogger.h"
#include "sim/uSimSysfs.h"

struct TSimOptions {
  TSimSettings logger;
  std::string sLink;        // symbolic link to the port side; empty = none
  std::string sTranscript;  // file of every message received and sent; empty = none
  std::string sImageOut;    // file of the programmed image; empty = none
  int iReturnAfterMs = -1;  // after vanishing, come back on a new pty after this long; -1 = exit
  TSimUsbIdentity usb;      // the USB identity of the port; none without a sysfs root
  // Plugging in and out, seen through the link: it appears this long after the start, and the
  // logger is unplugged (link gone, pty closed, program ends) this long after it appeared, or once
  // the tool closed the port after a finished programming. -1 = never.
  int iPlugAfterMs = 0;
  int iUnplugAfterMs = -1;
  bool bUnplugWhenDone = false;
  bool bHelp = false;
  bool bVersion = false;
};

// Parses argv (argv[0] is the program name). On a usage error returns false and sets sError.
bool ParseSimOptions(const std::vector<std::string>& args, TSimOptions& options,
                     std::string& sError);

// The text that --help prints.
std::string SimUsage();
