// Where an update ran: the USB device behind its serial port, as the kernel shows it in sysfs, and
// this computer's name.
#pragma once

#include <optional>
#include <string>

#include "link/uSysfsRoot.h"

// The USB device behind a serial port.
struct TUsbIdentity {
  std::string sVendorId;               // idVendor, four hex digits
  std::string sProductId;              // idProduct, four hex digits
  std::optional<std::string> sSerial;  // serial; many adapters have none
  // The USB port path, the name of the device's sysfs folder ("1-1.3": bus 1, port 1 of the root
  // hub, port 3 of the hub there): the socket a fixture's cable is plugged into, which stays when
  // the tty's number changes after a re-plug.
  std::string sPath;

  bool operator==(const TUsbIdentity&) const = default;
};

// The USB identity of the serial port `sPort` (a device path or a symbolic link to one). The tty
// is looked up under <sSysfsRoot>/class/tty by the port's own name, else by the name of the device
// it links to; from its "device" the tree is walked up to the USB device, the first folder that
// has idVendor and idProduct, whose name is the port path. Empty for a port that is not on USB (or
// on a system without sysfs).
std::optional<TUsbIdentity> ReadUsbIdentity(const std::string& sPort,
                                            const std::string& sSysfsRoot = SysfsRoot());

// This computer's name.
std::string HostName();
