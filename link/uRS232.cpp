// The calls of the port layer that are the same on every system, around the back end's open.
#include "link/uRS232.h"

#include <algorithm>
#include <atomic>

#include "link/uPortName.h"
#include "link/uRS232Backend.h"

namespace {

std::atomic<int> netReadMarginMs{kDefaultNetReadMarginMs};

// Rate at which SerialPortProblem tries the port; the rate does not change whether it opens.
constexpr int kProbeRateBaud = 9600;

// The back end that serves `name`: the network one for a serial server's port.
TPortHandle OpenPort(const std::string& name, int rate, std::string& problem) {
  if (IsNetPortName(name)) return OpenNetPort(name, rate, problem);
  return OpenSystemPort(name, rate, problem);
}

}  // namespace

void SetNetReadMargin(int ms) {
  netReadMarginMs = std::clamp(ms, 0, kMaxNetReadMarginMs);
}

int NetReadMarginMs() {
  return netReadMarginMs;
}

TPortHandle OpenSerialPort(const std::string& name, int rate) {
  std::string problem;
  return OpenPort(name, rate, problem);
}

void CloseSerialPort(TPortHandle& handle) {
  handle.reset();
}

std::string SerialPortProblem(const std::string& name) {
  std::string problem;
  OpenPort(name, kProbeRateBaud, problem);
  return problem;
}
