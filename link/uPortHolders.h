// Which other processes hold a serial device open. On Linux a program may keep a port open
// without any lock (a terminal program, ModemManager probing a new USB modem); a second opener
// would then share the logger's answers with it. The kernel lists every process's open files under
// /proc/PID/fd; a device is recognised by its device number, so that a symbolic link or another
// node of the same device is found too.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct TPortHolder {
  pid_t iPid = 0;
  std::string sName;  // the program's name as the kernel keeps it (/proc/PID/comm)
  bool operator==(const TPortHolder&) const = default;
};

struct TPortHolders {
  std::vector<TPortHolder> holders;  // in the order of their process numbers
  // False when the open files of some process could not be read (another user's process, for a
  // user other than root): a holder may be among those.
  bool bAllSeen = true;
};

// The processes other than this one that hold the character device `sDevicePath` open. For a
// pseudo-terminal, a process that holds its master side is its far end (a simulated logger, a
// terminal emulator), not a rival, and is not listed. `sProcRoot` is where the process table is
// mounted. A path that is no character device has no holders.
TPortHolders FindPortHolders(const std::string& sDevicePath,
                             const std::string& sProcRoot = "/proc");

// "held by ModemManager, process 812", several joined by " and "; empty for none.
std::string HoldersText(const std::vector<TPortHolder>& holders);

// Said when a holder may be among the processes that could not be looked at.
inline constexpr const char* kHoldersUnseenText = "the check could not see every process";
