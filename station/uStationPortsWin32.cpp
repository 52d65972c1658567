#include <vector>

#include "station/uStationPorts.h"
#include "ui/uPortList.h"

TStationPortScan::TStationPortScan(std::string, std::string) {}

int TStationPortScan::Fd() const {
  return -1;
}

// A port that went away and came back between two scans is not seen going: the registry keeps no
// history of its serial map.
std::set<std::string> TStationPortScan::TakeRemoved() {
  return {};
}

std::set<std::string> TStationPortScan::Scan() const {
  const std::vector<std::string> list = SerialPorts();
  return {list.begin(), list.end()};
}
