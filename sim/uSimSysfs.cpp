/*
 * Builds a small copy of the kernel's USB serial tree on disk. The constructor makes the folders,
 * then the attributes, and the class link last; the destructor takes away the link and then the
 * device folder. A step that fails leaves its reason in FsError and ends the constructor, and the
 * paths stored by then decide what the destructor removes.
 */
#include "sim/uSimSysfs.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool WriteAttribute(const fs::path& file, const std::string& value) {
  std::ofstream out(file, std::ios::trunc);
  out << value << '\n';
  return static_cast<bool>(out.flush());
}

}  // namespace

TSimSysfsEntry::TSimSysfsEntry(const TSimUsbIdentity& identity, const std::string& sName) {
  const fs::path root = identity.sSysfsRoot;
  // The process id keeps simulators that share one root in separate device folders.
  const std::string usbName = "1-" + std::to_string(getpid());
  const fs::path device = root / "devices" / "travik-sim" / "usb1" / usbName;
  const fs::path tty = fs::path(usbName + ":1.0") / sName / "tty" / sName;
  const fs::path classTty = root / "class" / "tty";
  std::error_code ec;
  fs::create_directories(device / tty, ec);
  if (!ec) fs::create_directories(classTty, ec);
  if (ec) {
    FsError = "cannot make the device tree under " + root.string() + ": " + ec.message();
    return;
  }
  // Stored before the first write, so that a failed attribute or link still leaves the destructor
  // a folder to remove.
  FsDevice = device.string();
  bool bWritten = WriteAttribute(device / "idVendor", identity.sVendorId) &&
                  WriteAttribute(device / "idProduct", identity.sProductId);
  if (bWritten && !identity.sSerial.empty()) {
    bWritten = WriteAttribute(device / "serial", identity.sSerial);
  }
  if (!bWritten) {
    FsError = "cannot write the USB device's attributes under " + device.string();
    return;
  }
  fs::create_directory_symlink("../..", device / tty / "device", ec);
  // The class entry appears last and at once, by renaming a finished link over its place.
  const fs::path target = fs::path("../../devices/travik-sim/usb1") / usbName / tty;
  const fs::path link = classTty / sName;
  const fs::path temp = classTty / (sName + ".new" + std::to_string(getpid()));
  if (!ec) {
    // A leftover of this name would make the creation of the link fail; removing a name that does
    // not exist is no error.
    fs::remove(temp, ec);
    fs::create_directory_symlink(target, temp, ec);
  }
  if (!ec) fs::rename(temp, link, ec);
  if (ec) {
    fs::remove(temp, ec);
    FsError = "cannot make the tty entry " + link.string() + ": " + ec.message();
    return;
  }
  FsClassLink = link.string();
  // Contains the process id through usbName, which lets the destructor tell its own link from
  // another simulator's.
  FsTtyFolder = target.string();
}

TSimSysfsEntry::~TSimSysfsEntry() {
  std::error_code ec;
  // Another simulator may have taken the name since: its entry stays.
  if (!FsClassLink.empty() && fs::read_symlink(FsClassLink, ec) == FsTtyFolder) {
    fs::remove(FsClassLink, ec);
  }
  if (!FsDevice.empty()) fs::remove_all(FsDevice, ec);
}

std::string UsbIdText(const std::string& sText) {
  if (sText.empty() || sText.size() > 4) return std::string();
  // The length check above keeps this subtraction from wrapping. "403" gets one zero and becomes
  // "0403"; "6A1" becomes "06a1".
  std::string id(4 - sText.size(), '0');
  for (const char c : sText) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
    id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}
