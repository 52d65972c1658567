// The USB identity of the simulated logger's port, shown the way the kernel shows a USB serial
// adapter: an entry in a device tree (a folder standing in for /sys) that the update programs read
// with the same code as the real one.
#pragma once

#include <string>

struct TSimUsbIdentity {
  std::string sSysfsRoot;           // empty: no entry
  std::string sVendorId = "0403";   // four hex digits
  std::string sProductId = "6001";  // four hex digits
  std::string sSerial;              // empty: an adapter without a serial number
};

// Creates, under the root,
//   devices/travik-sim/usb1/1-<id>/{idVendor,idProduct,serial}         the USB device
//   devices/travik-sim/usb1/1-<id>/1-<id>:1.0/<name>/tty/<name>/device  -> ../.. (the port)
//   class/tty/<name>                                                   -> the tty folder above
// for the tty `sName`, and removes its own part of it again when it goes. A stale class entry of
// the same name (left by a simulator that was killed) is replaced.
class TSimSysfsEntry {
 public:
  TSimSysfsEntry(const TSimUsbIdentity& identity, const std::string& sName);
  ~TSimSysfsEntry();
  TSimSysfsEntry(const TSimSysfsEntry&) = delete;
  TSimSysfsEntry& operator=(const TSimSysfsEntry&) = delete;

  bool Valid() const { return FsError.empty(); }
  const std::string& Error() const { return FsError; }

 private:
  std::string FsClassLink;  // class/tty/<name>
  std::string FsTtyFolder;  // what the class link points to, relative to class/tty
  std::string FsDevice;     // the USB device folder, removed with all below it
  std::string FsError;
};

// A USB id as sysfs writes it (four lowercase hex digits), from one to four hex digits; empty when
// `sText` is not such a number.
std::string UsbIdText(const std::string& sText);
