// The Win32 port layer under Wine, on COM ports that Wine maps to pseudo-terminals whose far side
// the driver travik-wine-far-side works (see there): the effects the link relies on, with the real
// deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link/uRS232.h"
#include "tests/support/PortContract.h"
#include "tests/win/FarSideHex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using port_contract::kRate;
using std::chrono::milliseconds;

// The driver maps these: two far sides it drives, and a port whose device does not exist.
constexpr const char* kPort = "COM7";
constexpr const char* kHangUpPort = "COM8";
constexpr const char* kMissingDevicePort = "COM9";
// A port that is not mapped at all.
constexpr const char* kUnmappedPort = "COM42";

// The far side of one port, worked by the driver: requests on standard error, answers on standard
// input. The cases share COM7, so a far side on it first drops what an earlier case wrote; COM8
// can be hung up once.
class TFarSide {
 public:
  // A short read may end a little before its deadline: Wine's timers round.
  static constexpr milliseconds kReadEarlyTolerance{20};
  // A purge clears the output queue too (see ISerialPort::Purge).
  static constexpr bool kPurgeKeepsWrittenBytes = false;
  // A read does not fail when the far side hangs up: one in progress returns what came, one after
  // it ends at its deadline with nothing; only the calls after that fail.
  static constexpr bool kHangUpFailsReadAtOnce = false;

  explicit TFarSide(FarUse use) : FPort(use == FarUse::kHangUp ? kHangUpPort : kPort) {
    if (use == FarUse::kShared) Read(4096, milliseconds(50));
  }

  std::string PortName() const { return FPort; }
  bool Write(const Bytes& bytes) const { return Ask("write " + Hex(bytes)) == "ok"; }
  // What the port wrote, until n bytes are in or `timeout` passes.
  Bytes Read(std::size_t n, milliseconds timeout) const {
    return Unhex(Ask("read " + std::to_string(n) + " " + std::to_string(timeout.count())));
  }
  // Bytes that arrived at the port and that it has not read.
  int Waiting() const { return std::stoi(Ask("waiting")); }
  // The device's line settings: name -> value.
  std::map<std::string, std::string> Settings() const {
    std::map<std::string, std::string> settings;
    std::istringstream in(Ask("settings"));
    for (std::string item; in >> item;) {
      const auto eq = item.find('=');
      if (eq != std::string::npos) settings[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return settings;
  }
  bool HangUp() const { return Ask("hangup") == "ok"; }

 private:
  std::string Ask(const std::string& request) const {
    std::cerr << "@far " << FPort << ' ' << request << std::endl;
    std::string answer;
    std::getline(std::cin, answer);
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == '\n')) answer.pop_back();
    return answer;
  }

  std::string FPort;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32Port, PortContract, TFarSide);

TEST(PortSettings, RawEightNoneOneAtTheRate) {
  const TFarSide far(FarUse::kShared);
  for (const int rate : {9600, 19200, 115200}) {
    auto port = OpenSerialPort(kPort, rate);
    ASSERT_TRUE(port) << rate << ": " << SerialPortProblem(kPort);
    auto settings = far.Settings();
    EXPECT_EQ(settings["ispeed"], std::to_string(rate));
    EXPECT_EQ(settings["ospeed"], std::to_string(rate));
    EXPECT_EQ(settings["cs8"], "1") << rate;
    for (const char* flag : {"parenb", "cstopb", "crtscts", "ixon", "ixoff", "icrnl", "istrip",
                             "opost", "icanon", "echo", "isig"}) {
      EXPECT_EQ(settings[flag], "0") << flag << " at " << rate;
    }
  }
}

// The invalid handle for a port that is not there: not in the port map at all, or mapped to a
// device that does not exist.
TEST(PortOpen, MissingPortGivesInvalidHandle) {
  EXPECT_FALSE(OpenSerialPort(kUnmappedPort, kRate));
  EXPECT_EQ(SerialPortProblem(kUnmappedPort), std::string(kUnmappedPort) + ": no such port");
  // Wine opens a mapped port whose device is missing, and then refuses its settings.
  EXPECT_FALSE(OpenSerialPort(kMissingDevicePort, kRate));
  EXPECT_NE(SerialPortProblem(kMissingDevicePort), "");
  EXPECT_FALSE(OpenSerialPort("", kRate));
}

}  // namespace
