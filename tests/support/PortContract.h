// What the link relies on from the port layer (link/uRS232.h), checked the same way on both back
// ends against a far side that the test drives: a pseudo-terminal on POSIX, the pseudo-terminal
// behind a COM port under Wine. A test program includes this header once and instantiates the
// cases with its far side:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(PosixPort, PortContract, TPtyFarSide);
//
// Where a back end deliberately behaves otherwise, its far side says so (see PortFarSide).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/uRS232.h"

// Which port of the test program a far side works.
enum class FarUse {
  kShared,  // the port the cases share; a far side on it drops what an earlier case left
  kHangUp,  // a port of its own, which the case hangs up for good
};

// The far side of the port under test, and how the back end behaves on it.
template <class F>
concept PortFarSide = std::constructible_from<F, FarUse> &&
    requires(F far, const std::vector<std::uint8_t>& bytes, std::size_t n,
             std::chrono::milliseconds timeout) {
  // The name to give OpenSerialPort.
  { far.PortName() } -> std::convertible_to<std::string>;
  // The bytes arrive at the port.
  { far.Write(bytes) } -> std::same_as<bool>;
  // What the port wrote, until n bytes are in or `timeout` passes.
  { far.Read(n, timeout) } -> std::same_as<std::vector<std::uint8_t>>;
  // Bytes that arrived at the port and that it has not read.
  { far.Waiting() } -> std::same_as<int>;
  // The far side closes: the device goes away.
  { far.HangUp() } -> std::same_as<bool>;
  // How much before its deadline a short read may end.
  { F::kReadEarlyTolerance } -> std::convertible_to<std::chrono::milliseconds>;
  // Whether a purge leaves bytes written before it on their way (see ISerialPort::Purge).
  { F::kPurgeKeepsWrittenBytes } -> std::convertible_to<bool>;
  // Whether a read fails as soon as the far side hangs up; if not, one in progress returns what
  // came and one after it ends at its deadline with nothing.
  { F::kHangUpFailsReadAtOnce } -> std::convertible_to<bool>;
};

namespace port_contract {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRate = 9600;
// Slack allowed past a read deadline on a busy machine.
constexpr milliseconds kLateTolerance{500};

inline Bytes BytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The deadline of a read of n bytes.
inline milliseconds ReadDeadline(std::size_t n) {
  return milliseconds(kReadTimeoutBaseMs + static_cast<long>(n));
}

struct TReadResult {
  bool ok;
  Bytes bytes;
  milliseconds took;
};

// Reads n bytes through the port: whether the call succeeded, what came and how long it took.
inline TReadResult TimedRead(ISerialPort& port, std::size_t n) {
  Bytes buffer(n);
  std::size_t received = 0;
  const auto start = Clock::now();
  const bool ok = port.Read(buffer.data(), n, received);
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  buffer.resize(received);
  return {ok, buffer, took};
}

// Waits until n bytes have arrived at the port, so that what a read takes is the read's own time.
template <class F>
bool WaitUntilWaiting(const F& far, int n) {
  const auto deadline = Clock::now() + milliseconds(2000);
  while (far.Waiting() != n && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  return far.Waiting() == n;
}

}  // namespace port_contract

// A far side on the shared port, and the port opened on it at the link's rate.
template <class F>
class PortContract : public ::testing::Test {
  static_assert(PortFarSide<F>);

 protected:
  void SetUp() override {
    ASSERT_TRUE(port) << SerialPortProblem(far.PortName());
    // What an earlier case left at the port.
    ASSERT_TRUE(port->Purge());
  }

  F far{FarUse::kShared};
  TPortHandle port = OpenSerialPort(far.PortName(), port_contract::kRate);
};

TYPED_TEST_SUITE_P(PortContract);

// Bytes pass unchanged in both directions, line ends and the high bit included.
TYPED_TEST_P(PortContract, RawBytesBothWays) {
  using namespace port_contract;
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::size_t written = 0;
  ASSERT_TRUE(this->port->Write(all.data(), all.size(), written));
  EXPECT_EQ(written, all.size());
  EXPECT_EQ(this->far.Read(all.size(), milliseconds(2000)), all);

  ASSERT_TRUE(this->far.Write(all));
  const auto read = TimedRead(*this->port, all.size());
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.bytes, all);
}

// A read returns as soon as the bytes asked for are in: bytes that were waiting, and bytes that
// trickle in while it waits.
TYPED_TEST_P(PortContract, ReadReturnsAsSoonAsAllBytesAreIn) {
  using namespace port_contract;
  ASSERT_TRUE(this->far.Write(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_TRUE(WaitUntilWaiting(this->far, 9));
  auto read = TimedRead(*this->port, 8);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.bytes, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_LT(read.took, milliseconds(150));

  ASSERT_TRUE(this->port->Purge());
  std::thread trickle([&] {
    for (std::uint8_t b : {10, 20, 30, 40}) {
      std::this_thread::sleep_for(milliseconds(15));
      EXPECT_TRUE(this->far.Write(Bytes{b, b}));
    }
  });
  read = TimedRead(*this->port, 8);
  trickle.join();
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.bytes, (Bytes{10, 10, 20, 20, 30, 30, 40, 40}));
  EXPECT_LT(read.took, milliseconds(kReadTimeoutBaseMs));
}

// A read of n bytes that gets fewer ends 200 + n ms after it began, with what came.
TYPED_TEST_P(PortContract, ShortReadEndsAtDeadline) {
  using namespace port_contract;
  struct Case {
    std::size_t asked;
    std::size_t sent;
  };
  for (const auto& c : {Case{8, 0}, Case{8, 3}, Case{139, 100}}) {
    ASSERT_TRUE(this->far.Write(Bytes(c.sent, 0x55)));
    const auto read = TimedRead(*this->port, c.asked);
    EXPECT_TRUE(read.ok) << c.asked;
    EXPECT_EQ(read.bytes, Bytes(c.sent, 0x55)) << c.asked;
    EXPECT_GE(read.took, ReadDeadline(c.asked) - TypeParam::kReadEarlyTolerance) << c.asked;
    EXPECT_LT(read.took, ReadDeadline(c.asked) + kLateTolerance) << c.asked;
  }
}

TYPED_TEST_P(PortContract, PurgeDiscardsStaleInput) {
  using namespace port_contract;
  ASSERT_TRUE(this->far.Write(BytesOf("stale")));
  // The stale bytes must be in the port's input queue before the purge, or it has nothing to do.
  ASSERT_TRUE(WaitUntilWaiting(this->far, 5));
  ASSERT_TRUE(this->port->ClearErrors());
  ASSERT_TRUE(this->port->Purge());
  EXPECT_EQ(this->far.Waiting(), 0);
  ASSERT_TRUE(this->far.Write(BytesOf("fresh")));
  const auto read = TimedRead(*this->port, 5);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.bytes, BytesOf("fresh"));
}

// A frame the link wrote reaches the logger although the next exchange purges the port, and the
// answer to it comes through. Where a purge leaves written bytes on their way (POSIX: a write
// returns once they are queued), the purge comes before the far side has read the frame; where it
// also clears the output queue (Win32: a write has completed when it returns), after.
TYPED_TEST_P(PortContract, WrittenFrameReachesTheFarSide) {
  using namespace port_contract;
  const Bytes frame{0x82, 0x81, 0x00, 0xA5, 0x5A, 0x00, 0x00, 0x00};
  std::size_t written = 0;
  ASSERT_TRUE(this->port->Write(frame.data(), frame.size(), written));
  ASSERT_EQ(written, frame.size());
  if constexpr (TypeParam::kPurgeKeepsWrittenBytes) {
    ASSERT_TRUE(this->port->Purge());
    EXPECT_EQ(this->far.Read(frame.size(), milliseconds(500)), frame);
  } else {
    EXPECT_EQ(this->far.Read(frame.size(), milliseconds(2000)), frame);
    ASSERT_TRUE(this->port->Purge());
  }
  const Bytes answer{0x01, 0x00, 0x66, 0x27, 0x00, 0x00, 0x00, 0x46};
  ASSERT_TRUE(this->far.Write(answer));
  const auto read = TimedRead(*this->port, answer.size());
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.bytes, answer);
}

// The far side hanging up: a read in progress ends, a read after it gets nothing, and the next
// exchange fails at its first call, so that the link reports the port as gone (error 11) instead
// of going on on a dead line.
TYPED_TEST_P(PortContract, FarSideHangingUpFailsTheCall) {
  using namespace port_contract;
  TypeParam far(FarUse::kHangUp);
  auto port = OpenSerialPort(far.PortName(), kRate);
  ASSERT_TRUE(port) << SerialPortProblem(far.PortName());
  ASSERT_TRUE(port->ClearErrors());
  ASSERT_TRUE(far.Write(Bytes{1, 2}));
  std::thread hangUp([&] {
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(far.HangUp());
  });
  const auto during = TimedRead(*port, 8);
  hangUp.join();
  const auto after = TimedRead(*port, 8);
  EXPECT_TRUE(after.bytes.empty());
  if constexpr (TypeParam::kHangUpFailsReadAtOnce) {
    for (const auto& read : {during, after}) {
      EXPECT_FALSE(read.ok);
      EXPECT_LT(read.took, milliseconds(kReadTimeoutBaseMs));
    }
  } else {
    // A read ends with what came, no later than its deadline; the calls that follow fail.
    EXPECT_EQ(during.bytes, (Bytes{1, 2}));
    for (const auto& read : {during, after}) {
      EXPECT_LT(read.took, ReadDeadline(8) + kLateTolerance);
    }
  }
  EXPECT_FALSE(port->ClearErrors());
  std::size_t written = 0;
  const Bytes frame(8, 0);
  EXPECT_FALSE(port->Write(frame.data(), frame.size(), written) && written == frame.size());
}

// A port that is closed opens again, and nothing is left that would stand in the way.
TYPED_TEST_P(PortContract, ReopensAfterClose) {
  using namespace port_contract;
  CloseSerialPort(this->port);
  EXPECT_FALSE(this->port);
  EXPECT_EQ(SerialPortProblem(this->far.PortName()), "");
  EXPECT_TRUE(OpenSerialPort(this->far.PortName(), kRate));
}

REGISTER_TYPED_TEST_SUITE_P(PortContract, RawBytesBothWays, ReadReturnsAsSoonAsAllBytesAreIn,
                            ShortReadEndsAtDeadline, PurgeDiscardsStaleInput,
                            WrittenFrameReachesTheFarSide, FarSideHangingUpFailsTheCall,
                            ReopensAfterClose);
