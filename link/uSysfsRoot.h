// Root of the kernel's device tree (sysfs), where the serial ports and the USB devices behind them
// are looked up. A test or the simulated logger lays out a tree of its own and names it in
// TRAVIK_SYSFS_ROOT.
#pragma once

#include <string>

// $TRAVIK_SYSFS_ROOT when set and not empty, else "/sys".
std::string SysfsRoot();
