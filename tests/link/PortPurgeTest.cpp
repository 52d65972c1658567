// The purge at the start of every exchange never drops what the tool has written: a frame that
// awaits no answer is followed 1 ms later by the next exchange, and must still reach the logger.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "link/uCommThread.h"
#include "link/uRS232.h"
#include "tests/support/PtyPair.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PortPurge, KeepsEveryByteWrittenBeforeIt) {
  // Whether a purge catches bytes on their way depends on timing: many rounds make it certain.
  constexpr int kRounds = 20;
  constexpr int kFrames = 256;  // 2 KiB per round: the line holds them all without a reader
  const Bytes frame{0x82, 0x81, 0x00, 0xA5, 0x5A, 0x00, 0x00, 0x11};
  PtyPair pty;
  TPortHandle port = OpenSerialPort(pty.SlavePath(), kBaudRate);
  ASSERT_NE(port, nullptr);

  for (int round = 0; round < kRounds; ++round) {
    Bytes expected;
    for (int i = 0; i < kFrames; ++i) {
      std::size_t written = 0;
      ASSERT_TRUE(port->Write(frame.data(), frame.size(), written));
      ASSERT_EQ(written, frame.size());
      ASSERT_TRUE(port->Purge());
      expected.insert(expected.end(), frame.begin(), frame.end());
    }
    const Bytes arrived = pty.Read(expected.size(), std::chrono::seconds(2));
    ASSERT_EQ(arrived.size(), expected.size()) << "round " << round;
    ASSERT_TRUE(arrived == expected) << "round " << round;
  }
}

}  // namespace
