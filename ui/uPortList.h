// The serial ports through which a logger can be reached.
#pragma once

#include <string>
#include <vector>
#include "link/uSysfsRoot.h"

#ifdef _WIN32
struct tagMSG;

// Replaces `list` by the names of the virtual COM ports in the system's map of serial ports
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM): the data of every value whose name begins
// with "\Device\VCP" (any case), in the order in which the registry enumerates them. Empty when the
// key is missing.
void GetSerialPorts(std::vector<std::string>& list);

// True for a WM_DEVICECHANGE message that announces the arrival or the removal of a port.
bool IsPortDeviceChange(const tagMSG& message);
#else
// Replaces `list` by the device paths of the USB serial ports (ttyUSB*, ttyACM*) found under
// <sysfsRoot>/class/tty/*/device, in a stable order.
void GetSerialPorts(std::vector<std::string>& list, const std::string& sysfsRoot = SysfsRoot());
#endif
