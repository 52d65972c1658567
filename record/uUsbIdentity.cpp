#include "record/uUsbIdentity.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "link/uPortName.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute file, without white space around it.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

// The folder that the tty's "device" link leads to, looked up by the port's own name and then by
// the name of what it links to (/dev/serial/by-id/... or a link made by the simulated logger).
std::optional<fs::path> TtyDevice(const std::string& sPort, const fs::path& ttyClass) {
  std::vector<std::string> names{fs::path(sPort).filename().string()};
  std::error_code ec;
  const fs::path target = fs::canonical(sPort, ec);
  if (!ec) names.push_back(target.filename().string());
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const fs::path device = fs::canonical(ttyClass / name / "device", ec);
    if (!ec) return device;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TUsbIdentity> ReadUsbIdentity(const std::string& sPort,
                                            const std::string& sSysfsRoot) {
  // A serial server's port is no device of this machine, whatever its host is called.
  if (IsNetPortName(sPort)) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(sSysfsRoot, ec);
  if (ec) return std::nullopt;
  const std::optional<fs::path> device = TtyDevice(sPort, root / "class" / "tty");
  if (!device) return std::nullopt;
  // The USB device sits above the interface (and, for USB serial adapters, above the port) that
  // the tty belongs to; the walk stays inside the tree.
  if (std::mismatch(root.begin(), root.end(), device->begin(), device->end()).first != root.end()) {
    return std::nullopt;
  }
  for (fs::path folder = *device; folder != root && folder.has_relative_path();
       folder = folder.parent_path()) {
    const std::optional<std::string> vendor = ReadAttribute(folder / "idVendor");
    const std::optional<std::string> product = ReadAttribute(folder / "idProduct");
    if (vendor && product) {
      return TUsbIdentity{*vendor, *product, ReadAttribute(folder / "serial"),
                          folder.filename().string()};
    }
  }
  return std::nullopt;
}

std::string HostName() {
#ifdef _WIN32
  std::array<char, MAX_COMPUTERNAME_LENGTH + 1> name{};
  DWORD size = static_cast<DWORD>(name.size());
  return GetComputerNameA(name.data(), &size) ? std::string(name.data(), size) : std::string();
#else
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return std::string();
  return name.data();
#endif
}
