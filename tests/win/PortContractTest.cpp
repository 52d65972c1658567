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
#include <thread>
#include <vector>

#include "link/uRS232.h"
#include "tests/win/FarSideHex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The driver maps these: two far sides it drives, and a port whose device does not exist.
constexpr const char* kPort = "COM7";
constexpr const char* kHangUpPort = "COM8";
constexpr const char* kMissingDevicePort = "COM9";
// A port that is not mapped at all.
constexpr const char* kUnmappedPort = "COM42";

constexpr int kRate = 9600;
// Slack allowed past a read deadline on a busy machine, and before it for the rounding of Wine's
// timers.
constexpr milliseconds kLateToleranceMs{500};
constexpr milliseconds kEarlyToleranceMs{20};

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The far side of one port, worked by the driver: requests on standard error, answers on standard
// input.
class TFarSide {
 public:
  explicit TFarSide(std::string port) : FPort(std::move(port)) {}

  bool Write(const Bytes& bytes) const { return Ask("write " + Hex(bytes)) == "ok"; }
  bool Write(const std::string& text) const { return Write(Bytes(text.begin(), text.end())); }
  // What the port wrote, until n bytes are in or `timeout` passes.
  Bytes Read(std::size_t n, milliseconds timeout = milliseconds(2000)) const {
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

class PortTest : public ::testing::Test {
 protected:
  // Reads n bytes through the port; the count and how long it took.
  std::pair<std::size_t, milliseconds> TimedRead(std::size_t n, bool expectOk = true) {
    Bytes buffer(n);
    std::size_t received = 0;
    const auto start = Clock::now();
    EXPECT_EQ(port->Read(buffer.data(), n, received), expectOk);
    const auto took = Since(start);
    last.assign(buffer.begin(), buffer.begin() + static_cast<long>(received));
    return {received, took};
  }

  // Empties what an earlier test left on either side.
  void SetUp() override {
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->Purge());
    far.Read(4096, milliseconds(50));
  }

  TFarSide far{kPort};
  TPortHandle port = OpenSerialPort(kPort, kRate);
  Bytes last;
};

TEST(PortSettings, RawEightNoneOneAtTheRate) {
  const TFarSide far(kPort);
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

// A port that is closed opens again.
TEST(PortOpen, ReopensAfterClose) {
  auto port = OpenSerialPort(kPort, kRate);
  ASSERT_TRUE(port);
  CloseSerialPort(port);
  EXPECT_FALSE(port);
  EXPECT_EQ(SerialPortProblem(kPort), "");
  EXPECT_TRUE(OpenSerialPort(kPort, kRate));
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

// Bytes pass unchanged in both directions, line ends and the high bit included.
TEST_F(PortTest, RawBytesBothWays) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::size_t written = 0;
  ASSERT_TRUE(port->Write(all.data(), all.size(), written));
  EXPECT_EQ(written, all.size());
  EXPECT_EQ(far.Read(all.size()), all);

  ASSERT_TRUE(far.Write(all));
  const auto [received, took] = TimedRead(all.size());
  EXPECT_EQ(received, all.size());
  EXPECT_EQ(last, all);
}

TEST_F(PortTest, ReadReturnsAsSoonAsAllBytesAreIn) {
  ASSERT_TRUE(far.Write(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_TRUE([&] {
    const auto deadline = Clock::now() + milliseconds(2000);
    while (far.Waiting() < 9 && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return far.Waiting() == 9;
  }());
  const auto [received, took] = TimedRead(8);
  EXPECT_EQ(received, 8u);
  EXPECT_EQ(last, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_LT(took, milliseconds(kReadTimeoutBaseMs));
}

// A read of n bytes that gets fewer ends 200 + n ms after it began, with what came.
TEST_F(PortTest, ShortReadEndsAtDeadline) {
  struct Case {
    std::size_t asked;
    std::size_t sent;
  };
  for (const auto& c : {Case{8, 0}, Case{8, 3}, Case{139, 100}}) {
    ASSERT_TRUE(far.Write(Bytes(c.sent, 0x55)));
    const auto [received, took] = TimedRead(c.asked);
    const milliseconds deadline(kReadTimeoutBaseMs + static_cast<long>(c.asked));
    EXPECT_EQ(received, c.sent) << c.asked;
    EXPECT_GE(took, deadline - kEarlyToleranceMs) << c.asked;
    EXPECT_LT(took, deadline + kLateToleranceMs) << c.asked;
  }
}

TEST_F(PortTest, PurgeDiscardsStaleInput) {
  ASSERT_TRUE(far.Write(std::string("stale")));
  // The stale bytes must be in the port's input queue before the purge, or it has nothing to do.
  const auto deadline = Clock::now() + milliseconds(2000);
  while (far.Waiting() != 5 && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(far.Waiting(), 5);
  ASSERT_TRUE(port->ClearErrors());
  ASSERT_TRUE(port->Purge());
  EXPECT_EQ(far.Waiting(), 0);
  ASSERT_TRUE(far.Write(std::string("fresh")));
  EXPECT_EQ(TimedRead(5).first, 5u);
  EXPECT_EQ(std::string(last.begin(), last.end()), "fresh");
}

// A frame written and read by the far side before the next exchange purges: nothing is lost.
TEST_F(PortTest, WrittenFrameReachesTheFarSide) {
  const Bytes frame{0x81, 0, 0, 0, 0, 0, 0, 0xAA};
  std::size_t written = 0;
  ASSERT_TRUE(port->Write(frame.data(), frame.size(), written));
  ASSERT_EQ(written, frame.size());
  EXPECT_EQ(far.Read(frame.size()), frame);
  ASSERT_TRUE(port->Purge());
  const Bytes answer{0x01, 0x00, 0x66, 0x27, 0x00, 0x00, 0x00, 0x46};
  ASSERT_TRUE(far.Write(answer));
  EXPECT_EQ(TimedRead(8).first, 8u);
  EXPECT_EQ(last, answer);
}

// The far side going away: the next exchange fails at its first call (error 11 of the link), and a
// read in progress ends no later than its deadline, with nothing.
TEST(PortFarSide, ClosingFailsTheNextExchange) {
  const TFarSide far(kHangUpPort);
  auto port = OpenSerialPort(kHangUpPort, kRate);
  ASSERT_TRUE(port) << SerialPortProblem(kHangUpPort);
  ASSERT_TRUE(port->ClearErrors());
  ASSERT_TRUE(far.HangUp());
  Bytes buffer(8);
  std::size_t received = 0;
  const auto start = Clock::now();
  port->Read(buffer.data(), buffer.size(), received);
  EXPECT_EQ(received, 0u);
  EXPECT_LT(Since(start), milliseconds(kReadTimeoutBaseMs + 8) + kLateToleranceMs);
  EXPECT_FALSE(port->ClearErrors());
  std::size_t written = 0;
  const Bytes frame(8, 0);
  EXPECT_FALSE(port->Write(frame.data(), frame.size(), written) && written == frame.size());
}

}  // namespace
