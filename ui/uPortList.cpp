#include "ui/uPortList.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace {

// USB serial adapters (ttyUSB*) and USB CDC-ACM devices (ttyACM*): the logger's virtual COM port
// is one of these. Built-in UARTs (ttyS*) and consoles are not offered.
bool IsUsbSerialName(const std::string& name) {
  return name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
}

// Orders ttyACM2 before ttyACM10: names compare by text, runs of digits by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ie = i;
      std::size_t je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string na = a.substr(i, ie - i);
      std::string nb = b.substr(j, je - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size() - 1));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size() - 1));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return (a.size() - i) < (b.size() - j);
}

}  // namespace

void GetSerialPorts(std::vector<std::string>& list, const std::string& sysfsRoot) {
  namespace fs = std::filesystem;
  list.clear();
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(sysfsRoot) / "class" / "tty", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only ttys backed by a device: virtual terminals and pseudo-terminals have no "device" link.
    std::error_code exists_ec;
    if (IsUsbSerialName(name) && fs::exists(it->path() / "device", exists_ec)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  for (const std::string& name : names) list.push_back("/dev/" + name);
}
