// The calls of the port layer that are the same on every system, around the back end's open.
#include "link/uRS232.h"

#include "link/uRS232Backend.h"

namespace {

// Rate at which SerialPortProblem tries the port; the rate does not change whether it opens.
constexpr int kProbeRateBaud = 9600;

}  // namespace

TPortHandle OpenSerialPort(const std::string& name, int rate) {
  std::string problem;
  return OpenSystemPort(name, rate, problem);
}

void CloseSerialPort(TPortHandle& handle) {
  handle.reset();
}

std::string SerialPortProblem(const std::string& name) {
  std::string problem;
  OpenSystemPort(name, kProbeRateBaud, problem);
  return problem;
}
