// The serial ports through which a logger can be reached: the USB serial devices the kernel knows.
#pragma once

#include <string>
#include <vector>

// Replaces `list` by the device paths of the USB serial ports (ttyUSB*, ttyACM*) found under
// <sysfsRoot>/class/tty/*/device, in a stable order.
void GetSerialPorts(std::vector<std::string>& list, const std::string& sysfsRoot = "/sys");
