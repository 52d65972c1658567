// The serial ports through which a logger can be reached.
#pragma once

#include <string>
#include <vector>
#include "link/uSysfsRoot.h"

// Replaces `list` by the serial ports through which a logger can be reached.
// Windows: the names of the virtual COM ports in the system's map of serial ports
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM): the data of every value whose name begins
// with "\Device\VCP" (any case), in the order in which the registry enumerates them; empty when the
// key is missing. `sysfsRoot` is not used there.
// Elsewhere: the device paths of the USB serial ports (ttyUSB*, ttyACM*) found under
// <sysfsRoot>/class/tty/*/device, in a stable order.
void GetSerialPorts(std::vector<std::string>& list, const std::string& sysfsRoot = SysfsRoot());
// The same list as a value.
inline std::vector<std::string> SerialPorts(const std::string& sysfsRoot = SysfsRoot()) {
  std::vector<std::string> list;
  GetSerialPorts(list, sysfsRoot);
  return list;
}

#ifdef _WIN32
struct tagMSG;

// True for a WM_DEVICECHANGE message that announces the arrival or the removal of a port.
bool IsPortDeviceChange(const tagMSG& message);
#endif
