// The link and the worker against an in-memory port: frames, records, tries and pauses, cancel,
// the final notification and progress.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/uCommThread.h"
#include "link/uGlobals.h"
#include "tests/support/CountingSleep.h"
#include "tests/support/JobThread.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPort.h"

namespace {

using Bytes = ScriptedPort::Bytes;
using Call = ScriptedPort::Call;

// The command number given to each worker. It comes back as the second value of the final kDone
// and kRepeat notifications, while kError carries the error code in that place.
constexpr int kCmd = 7;
constexpr int kSuccess = -1;  // expected outcome: no exception
// Eight zero bytes, which is what kWakeCommand puts on the wire whatever its parameters are. The
// last byte agrees with the CRC rule too, since the CRC of seven zero bytes is 0.
const Bytes kWakeFrame(8, 0x00);

// An answer frame with a correct CRC in byte 7.
Bytes Answer(std::uint8_t status, std::uint8_t d1 = 0, std::uint8_t d2 = 0, std::uint8_t d3 = 0,
             std::uint8_t d4 = 0, std::uint8_t d5 = 0, std::uint8_t d6 = 0) {
  Bytes frame{status, d1, d2, d3, d4, d5, d6, 0};
  // The CRC covers the first seven bytes, so it can be filled in only when they are all in place.
  frame[7] = Crc8(frame.data(), 7);
  return frame;
}

Bytes WithBadCrc(Bytes frame) {
  // Flipping one bit always gives a value other than the right one, so the frame is sure to fail
  // its check. The argument is a copy and the caller's frame stays intact.
  frame[7] ^= 0x01;
  return frame;
}

Bytes Shortened(Bytes frame, std::size_t n) {
  frame.resize(n);
  return frame;
}

std::string HexPair(int byte) {
  // Upper-case digits, because the check of an answer record does not accept lower case. The masks
  // keep the low eight bits only, so a value of 256 would give "00".
  const char* digits = "0123456789ABCDEF";
  return {digits[(byte >> 4) & 0xF], digits[byte & 0xF]};
}

// A well-formed answer record with L zero data bytes at address 0, type 0.
std::string ZeroRecord(int L) {
  // All bytes of a record, checksum included, must add up to 0 modulo 256. With only zeros beside
  // the count, the checksum is 256 - L: for L = 1 the record is ":0100000000FF". Its length is 2 *
  // L + 11 characters, here 13: the colon, eight digits of header, the data and two digits of
  // checksum.
  return ":" + HexPair(L) + "000000" + std::string(2 * static_cast<std::size_t>(L), '0') +
         HexPair(256 - L);
}

Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Runs `call`; the error code it raised, or kSuccess.
template <class F>
int Outcome(F&& call, std::string* message = nullptr) {
  // Only EOrv is turned into a code. Any other exception passes through and fails the test, and
  // without an exception the message stays as it was.
  try {
    call();
  } catch (const EOrv& e) {
    if (message) *message = e.what();
    return e.iException;
  }
  return kSuccess;
}

// Drives the exchange methods directly on an already open port, without Execute, so no wake frames
// come before the frames under test. The worker is declared last because it is built from the
// port, the sleep and the sink, and is thus destroyed before them.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cancel flag is a global shared by all tests and workers. It is cleared before and after
    // each test, so that a test that sets it cannot cancel the next one.
    bCancel = false;
    worker.FhPort = port.Open();
  }
  void TearDown() override { bCancel = false; }

  ScriptedPort port;
  CountingSleep sleep;
  RecordingSink sink;
  TJobThread worker{sink, kCmd, "ttyTEST", ScriptedEnv(port, sleep)};
};

// --- CRC-8 -------------------------------------------------------------------------------------

TEST(Crc8Test, KnownValues) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::uint8_t crc;
  };
  // With a start value of 0 the CRC of a single byte is simply that byte's table entry. The
  // entries can be checked against each other: entry 3 is entry 1 XOR entry 2, 0x5E ^ 0xBC = 0xE2,
  // and entry 5 is entry 1 XOR entry 4, 0x5E ^ 0x61 = 0x3F.
  const std::vector<Case> cases = {
      {"check value of the digits 1 to 9", ToBytes("123456789"), 0xA1},
      {"no bytes", {}, 0x00},
      {"table entry 1", {0x01}, 0x5E},
      {"table entry 2", {0x02}, 0xBC},
      {"table entry 3", {0x03}, 0xE2},
      {"table entry 4", {0x04}, 0x61},
      {"table entry 5", {0x05}, 0x3F},
      {"command 1 without parameters", {0x81, 0, 0, 0, 0, 0, 0}, 0xAA},
      {"seven zero bytes", Bytes(7, 0), 0x00},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Crc8(c.bytes.data(), static_cast<std::uint16_t>(c.bytes.size())), c.crc) << c.name;
  }
}

// --- Command frames ----------------------------------------------------------------------------

TEST_F(LinkTest, CommandFrameBytes) {
  struct Case {
    std::uint8_t cmd;
    std::array<std::uint8_t, 6> p;
    Bytes wire;
  };
  // Byte 0 is the command with its top bit set, 0x12 giving 0x92, then come the six parameters and
  // the CRC of those seven bytes. The wake command is the exception: its parameters are dropped
  // and the whole frame is zero.
  const std::vector<Case> cases = {
      {1, {0, 0, 0, 0, 0, 0}, {0x81, 0, 0, 0, 0, 0, 0, 0xAA}},
      {0x12, {1, 2, 3, 4, 5, 6}, {0x92, 1, 2, 3, 4, 5, 6, 0x96}},
      {0x7F,
       {0xFF, 0xA5, 0x5A, 0x10, 0x00, 0x01},
       {0xFF, 0xFF, 0xA5, 0x5A, 0x10, 0x00, 0x01, 0x66}},
      {kWakeCommand, {1, 2, 3, 4, 5, 6}, kWakeFrame},
  };
  for (const auto& c : cases) {
    // The port keeps every write of the test, so the count is taken relative to the one before
    // this command.
    const auto before = port.Writes().size();
    worker.SendCommand(false, c.cmd, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5]);
    const auto writes = port.Writes();
    ASSERT_EQ(writes.size(), before + 1) << int{c.cmd};
    EXPECT_EQ(writes.back(), c.wire) << int{c.cmd};
  }
  EXPECT_EQ(port.Calls(Call::Read), 0);
}

TEST_F(LinkTest, FrameWithoutAnswerLeavesReceiveBufferAlone) {
  // A filler that is not in the queued answer, so a single byte copied into the buffer would be
  // noticed.
  worker.FRxBuffer.fill(0xEE);
  port.QueueRead(Answer(0x01, 1, 2, 3, 4, 5, 6));
  EXPECT_TRUE(worker.SendCommand(false, 1, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(port.Calls(Call::Read), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(worker.FRxBuffer[i], 0xEE) << i;
}

TEST_F(LinkTest, AnswerBytesLandInReceiveBuffer) {
  const Bytes answer = Answer(0x81, 0x66, 0x27, 0x03, 0x00, 0xA5, 0x5A);
  port.QueueRead(answer);
  EXPECT_TRUE(worker.SendCommand(true, 1, 0, 0, 0, 0, 0, 0));
  // The whole frame is kept, status and CRC included, and the data starts at index 1.
  EXPECT_EQ(Bytes(worker.FRxBuffer.begin(), worker.FRxBuffer.begin() + 8), answer);
}

// Each try clears errors and purges before it writes: input left from an earlier try never counts
// as the answer of a later one.
TEST_F(LinkTest, StaleInputIsPurgedBeforeEachTry) {
  // One delivery of sixteen bytes: a frame with a bad CRC and a good one right behind it. The
  // first try reads the bad eight. If the rest were not purged, the second try would find the good
  // frame and succeed, so running out of tries is the proof of the purge.
  Bytes twoFrames = WithBadCrc(Answer(0x01));
  const Bytes good = Answer(0x01);
  twoFrames.insert(twoFrames.end(), good.begin(), good.end());
  port.QueueRead(twoFrames);
  EXPECT_EQ(Outcome([&] { worker.SendCommand(true, 1, 0, 0, 0, 0, 0, 0); }), Err::kTriesExhausted);
  EXPECT_EQ(port.Calls(Call::ClearErrors), 5);
  EXPECT_EQ(port.Calls(Call::Purge), 5);
}

// One exchange with its script and its expected effort. Pauses lie between tries and not after the
// last, so five failed tries make four pauses. When the list of answers is used up, further reads
// find nothing.
struct TriesCase {
  std::string name;
  std::vector<Bytes> answers;  // what each read finds
  int outcome;                 // error code, or kSuccess
  int writes;
  int pauses;
};
void PrintTo(const TriesCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandTries : public LinkTest, public ::testing::WithParamInterface<TriesCase> {};

TEST_P(CommandTries, TriesAndPauses) {
  const auto& c = GetParam();
  for (const auto& a : c.answers) port.QueueRead(a);
  std::string message;
  EXPECT_EQ(Outcome([&] { worker.SendCommand(true, 1, 0, 0, 0, 0, 0, 0); }, &message), c.outcome);
  EXPECT_EQ(static_cast<int>(port.Writes().size()), c.writes);
  // Comparing with a list of 100s checks the number of pauses and the length of each in one step.
  EXPECT_EQ(sleep.Pauses(), std::vector<int>(static_cast<std::size_t>(c.pauses), 100));
  if (c.outcome == Err::kRefused) {
    EXPECT_EQ(message, "ORV Exception!");
  }
}

const Bytes kGood = Answer(0x01, 9, 8, 7, 6, 5, 4);
// Status 0x21 with a correct CRC is taken as a refusal, while 0x01 is an ordinary answer.
const Bytes kRefusal = Answer(0x21);

// The CRC is checked before the status. A refusal with a bad CRC is therefore just a failed try,
// and the good frame after it wins with 2 writes and 1 pause. A refusal with a correct CRC ends
// the exchange at once, although a second try would have found the good frame queued behind it.
INSTANTIATE_TEST_SUITE_P(
    Link, CommandTries,
    ::testing::Values(
        TriesCase{"FirstAnswerGood", {kGood}, kSuccess, 1, 0},
        TriesCase{"GoodOnFifthTry", {{}, {}, {}, {}, kGood}, kSuccess, 5, 4},
        TriesCase{"NoAnswer", {}, Err::kTriesExhausted, 5, 4},
        TriesCase{"SevenBytes", std::vector<Bytes>(5, Shortened(kGood, 7)), Err::kTriesExhausted, 5,
                  4},
        TriesCase{"BadCrc", std::vector<Bytes>(5, WithBadCrc(kGood)), Err::kTriesExhausted, 5, 4},
        TriesCase{"BadCrcThenGood", {WithBadCrc(kGood), kGood}, kSuccess, 2, 1},
        TriesCase{"RefusalRaisesAtOnce", {kRefusal, kGood}, Err::kRefused, 1, 0},
        TriesCase{"RefusalWithBadCrcIsFailedTry", {WithBadCrc(kRefusal), kGood}, kSuccess, 2, 1},
        TriesCase{"RefusalsWithBadCrc", std::vector<Bytes>(5, WithBadCrc(kRefusal)),
                  Err::kTriesExhausted, 5, 4}),
    [](const auto& info) { return info.param.name; });

TEST_F(LinkTest, ShortFrameWriteIsFailedTry) {
  // The first write takes only 7 of the 8 bytes. For a command frame this costs one try and a
  // pause, unlike a record, where a short write raises.
  port.ShortWrite(1, 7);
  port.QueueRead(kGood);
  EXPECT_TRUE(worker.SendCommand(true, 1, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(port.Writes().size(), 2u);
  EXPECT_EQ(port.Calls(Call::Read), 1);  // nothing was read after the short write
  EXPECT_EQ(sleep.Pauses(), std::vector<int>{100});
}

// A failing port call ends the exchange at once with 11 and the call's name, on any try.
struct FailCase {
  std::string name;
  Call call;
  // Counts the calls of this kind only, starting at 1, so 2 means the second try, as each try
  // makes each call once.
  int nth;
  std::string message;
  int writes;
};
void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

class FrameCallFails : public LinkTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FrameCallFails, RaisesPortError) {
  const auto& c = GetParam();
  port.FailCall(c.call, c.nth);
  // The empty answer makes the first try fail, and only this brings about the second try that the
  // cases with nth = 2 need.
  port.QueueRead(Bytes{});  // the first try finds no answer
  port.QueueRead(kGood);
  std::string message;
  EXPECT_EQ(Outcome([&] { worker.SendCommand(true, 1, 0, 0, 0, 0, 0, 0); }, &message),
            Err::kPortIo);
  EXPECT_EQ(message, c.message);
  EXPECT_EQ(static_cast<int>(port.Writes().size()), c.writes);
}

class RecordCallFails : public LinkTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(RecordCallFails, RaisesPortError) {
  const auto& c = GetParam();
  port.FailCall(c.call, c.nth);
  port.QueueRead(Bytes{});
  // The record's answer has one data byte, matching the 1 passed to SendRecord. In the cases of
  // the table the failing call comes before it could be used.
  port.QueueRead(ZeroRecord(1));
  std::string message;
  EXPECT_EQ(Outcome([&] { worker.SendRecord(":00000001FF", 1, true); }, &message), Err::kPortIo);
  EXPECT_EQ(message, c.message);
  EXPECT_EQ(static_cast<int>(port.Writes().size()), c.writes);
}

// Both suites share these rows, so frames and records have to make the calls in the same order:
// clear errors, purge, write, read. The last number shows how far the exchange got: a failed first
// write counts as none, a failed first read comes after one. The messages are the names of the
// Windows calls.
const auto kFailCases =
    ::testing::Values(FailCase{"ClearErrors", Call::ClearErrors, 1, "ClearCommError", 0},
                      FailCase{"Purge", Call::Purge, 1, "PurgeComm", 0},
                      FailCase{"Write", Call::Write, 1, "WriteFile", 0},
                      FailCase{"Read", Call::Read, 1, "ReadFile", 1},
                      FailCase{"ClearErrorsOnSecondTry", Call::ClearErrors, 2, "ClearCommError", 1},
                      FailCase{"ReadOnSecondTry", Call::Read, 2, "ReadFile", 2});

INSTANTIATE_TEST_SUITE_P(Link, FrameCallFails, kFailCases,
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Link, RecordCallFails, kFailCases,
                         [](const auto& info) { return info.param.name; });

// Clearing errors is the first thing a try does with the port, so a closed port is reported under
// the name of that call, and before anything is written.
TEST_F(LinkTest, ExchangeWithoutOpenPortIsPortError) {
  worker.ClosePort();
  std::string message;
  EXPECT_EQ(Outcome([&] { worker.SendCommand(false, 1, 0, 0, 0, 0, 0, 0); }, &message),
            Err::kPortIo);
  EXPECT_EQ(message, "ClearCommError");
}

// --- Cancel ------------------------------------------------------------------------------------

TEST_F(LinkTest, CancelBeforeFirstByte) {
  const std::vector<std::pair<std::string, std::function<void()>>> exchanges = {
      {"command", [&] { worker.SendCommand(true, 1, 0, 0, 0, 0, 0, 0); }},
      {"wake frame", [&] { worker.SendCommand(false, kWakeCommand, 0, 0, 0, 0, 0, 0); }},
      {"record", [&] { worker.SendRecord(":00000001FF", 0, false); }},
  };
  // Set only now, after the list has been built. The lambdas run in the loop below, so each
  // exchange meets the flag at its start. It raises even for the record, whose last argument is
  // false: that argument does not cover cancelling.
  bCancel = true;
  for (const auto& [name, exchange] : exchanges) {
    EXPECT_EQ(Outcome(exchange), Err::kCancelled) << name;
  }
  EXPECT_EQ(port.Calls(Call::ClearErrors), 0);
  EXPECT_TRUE(port.Writes().empty());
}

TEST_F(LinkTest, CancelDuringTriesStopsAtNextTry) {
  // The responder is called for a write, so the flag goes up when the first record is already out.
  // That try still ends as a failed one with its pause, and the check at the start of the second
  // try stops the exchange before another write.
  port.SetResponder([](const Bytes&) {
    bCancel = true;
    return Bytes{};
  });
  EXPECT_EQ(Outcome([&] { worker.SendRecord(":00000001FF", 1, false); }), Err::kCancelled);
  EXPECT_EQ(port.Writes().size(), 1u);
  EXPECT_EQ(sleep.Pauses(), std::vector<int>{100});
}

// --- Records -----------------------------------------------------------------------------------

const std::string kDataLine =
    ":40010000" + std::string(128, 'A') + "BF";  // 139 characters, written as they are

TEST_F(LinkTest, RecordLineGoesOutUnchanged) {
  ASSERT_EQ(kDataLine.size(), 139u);
  port.QueueRead(kDataLine);
  EXPECT_TRUE(worker.SendRecord(kDataLine, 0, true));
  ASSERT_EQ(port.Writes().size(), 1u);
  // The bytes on the wire equal the line exactly, so nothing such as a line break is added behind
  // it.
  EXPECT_EQ(port.Writes()[0], ToBytes(kDataLine));
}

TEST_F(LinkTest, RecordWithoutAnswerReadsNothing) {
  port.QueueRead(ZeroRecord(1));
  // A count as an earlier answer of 13 characters would leave it. It must drop to 0, since
  // ReceivedLine would otherwise return characters that do not belong to this exchange.
  worker.FRxCnt = 13;
  EXPECT_TRUE(worker.ExchangeRecord(":00000001FF", 0));
  EXPECT_EQ(port.Calls(Call::Read), 0);
  EXPECT_EQ(worker.FRxCnt, 0);
  EXPECT_EQ(worker.ReceivedLine(), "");
}

TEST_F(LinkTest, AnswerRecordIsReceivedWhole) {
  // The answer takes 2 * L + 11 characters: 13 for L = 1 and 255 for L = 122, the largest count
  // that fits in eight bits.
  for (const int L : {1, 6, 64, 122}) {
    const std::string answer = ZeroRecord(L);
    port.QueueRead(answer);
    EXPECT_TRUE(worker.ExchangeRecord(":0100000000FF", static_cast<std::uint8_t>(L))) << L;
    EXPECT_EQ(worker.FRxCnt, 2 * L + 11) << L;
    EXPECT_EQ(worker.ReceivedLine(), answer) << L;
  }
}

struct AnswerCase {
  std::string name;
  int L;
  std::string answer;
  bool passes;
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class AnswerRecord : public LinkTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerRecord, CheckAndCount) {
  const auto& c = GetParam();
  port.QueueRead(c.answer);
  // A bad answer makes ExchangeRecord return false and raises nothing. Turning repeated failures
  // into an exception is left to SendRecord.
  EXPECT_EQ(worker.ExchangeRecord(":0100000000FF", static_cast<std::uint8_t>(c.L)), c.passes);
  // The count read is the expected one, whatever arrived.
  EXPECT_EQ(worker.FRxCnt, 2 * c.L + 11);
}

// Changes one character and keeps the length, so the answer can fail only for what it contains.
std::string Corrupted(std::string s, std::size_t at, char c) {
  s[at] = c;
  return s;
}

// ZeroRecord(6) has 23 characters, so 22 is one short. Index 12 is the low digit of its second
// data byte, and a 1 there puts the sum off by one. An answer for 150 bytes takes 311 characters.
// Cut to eight bits that would be 55, which is why the short case delivers exactly 55: a wrapped
// count would find all it asked for.
INSTANTIATE_TEST_SUITE_P(
    Link, AnswerRecord,
    ::testing::Values(AnswerCase{"Missing", 1, "", false},
                      AnswerCase{"ShortByOne", 6, ZeroRecord(6).substr(0, 22), false},
                      AnswerCase{"HalfOfALongRecord", 64, ZeroRecord(64).substr(0, 70), false},
                      AnswerCase{"WrongDigit", 6, Corrupted(ZeroRecord(6), 12, '1'), false},
                      AnswerCase{"LowerCaseDigit", 1, Corrupted(ZeroRecord(1), 2, 'a'), false},
                      AnswerCase{"FirstCharacterUntested", 1, Corrupted(ZeroRecord(1), 0, 'X'),
                                 true},
                      // Counts above 122 are read in full, so the check covers what was read.
                      AnswerCase{"CountAbove122", 150, ZeroRecord(150), true},
                      AnswerCase{"CountAbove122Short", 150, ZeroRecord(150).substr(0, 55), false}),
    [](const auto& info) { return info.param.name; });

TEST_F(LinkTest, ReceivedLineKeepsUntestedFirstCharacter) {
  const std::string answer = Corrupted(ZeroRecord(1), 0, '#');
  port.QueueRead(answer);
  EXPECT_TRUE(worker.SendRecord(":0100000000FF", 1, true));
  EXPECT_EQ(worker.ReceivedLine(), answer);
}

TEST_F(LinkTest, SendRecordExhausted) {
  // The last argument only chooses how failure is reported, as false or as kTriesExhausted. The
  // five writes and four pauses are the same. Each round gets a port and a sleep of its own, so
  // the counts start at zero.
  for (const bool raise : {false, true}) {
    ScriptedPort fresh;
    CountingSleep pauses;
    TJobThread w{sink, kCmd, "ttyTEST", ScriptedEnv(fresh, pauses)};
    w.FhPort = fresh.Open();
    bool result = true;
    const int outcome = Outcome([&] { result = w.SendRecord(":00000001FF", 1, raise); });
    EXPECT_EQ(outcome, raise ? Err::kTriesExhausted : kSuccess) << raise;
    if (!raise) {
      EXPECT_FALSE(result);
    }
    EXPECT_EQ(fresh.Writes().size(), 5u) << raise;
    EXPECT_EQ(pauses.Pauses(), std::vector<int>(4, 100)) << raise;
  }
}

TEST_F(LinkTest, ShortRecordWriteRaisesAtOnce) {
  // Ten of the 13 characters go out. This raises although the last argument is false and a good
  // answer is waiting, and no second try is made.
  port.ShortWrite(1, 10);
  port.QueueRead(ZeroRecord(1));
  std::string message;
  EXPECT_EQ(Outcome([&] { worker.SendRecord(":0100000000FF", 1, false); }, &message), Err::kPortIo);
  EXPECT_EQ(message, "WriteFile <> txCnt");
  EXPECT_EQ(port.Writes().size(), 1u);
  EXPECT_TRUE(sleep.Pauses().empty());
}

// An 8-bit count would send such a line cut short; it is refused before a byte goes out.
TEST_F(LinkTest, LineLongerThan255IsRefusedUnsent) {
  const std::string longest(255, 'A');
  EXPECT_TRUE(worker.ExchangeRecord(longest, 0));
  EXPECT_EQ(port.Writes().back(), ToBytes(longest));

  std::string message;
  EXPECT_EQ(Outcome([&] { worker.SendRecord(longest + "A", 0, false); }, &message), Err::kPortIo);
  EXPECT_EQ(message, "WriteFile <> txCnt");
  // Still the one write of the 255 characters above, so the longer line never reached the port.
  EXPECT_EQ(port.Writes().size(), 1u);
}

// --- The worker's run --------------------------------------------------------------------------

struct RunCase {
  std::string name;
  std::function<void(TJobThread&)> job;
  std::pair<int, int> final;
};
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

// A worker's whole run on the in-memory port, cancel cleared before and after.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override { bCancel = false; }
  void TearDown() override { bCancel = false; }
  ScriptedPort port;
  CountingSleep sleep;
  RecordingSink sink;
};

class WorkerRun : public Worker, public ::testing::WithParamInterface<RunCase> {};

TEST_P(WorkerRun, FinalNotificationOnCallingThread) {
  const auto& c = GetParam();
  // Execute is called directly, so the whole run takes place on the test's own thread and its
  // return value can be compared without waiting.
  TJobThread worker{sink, kCmd, "ttyUSB3", ScriptedEnv(port, sleep), c.job};
  EXPECT_EQ(worker.Execute(), c.final);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.OpenedName(), "ttyUSB3");
  EXPECT_EQ(port.OpenedRate(), 9600);
  // Execute returns the final notification; it posts none itself, and none of the jobs posts any.
  EXPECT_TRUE(sink.Notifications().empty());
  // The logger was woken with two zero frames, each followed by a pause, before the job.
  const auto writes = port.Writes();
  // At least two and not exactly two, because the job that sends a command of its own adds frames
  // and pauses. The ASSERT also guards the indexing below.
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], kWakeFrame);
  EXPECT_EQ(writes[1], kWakeFrame);
  const auto pauses = sleep.Pauses();
  ASSERT_GE(pauses.size(), 2u);
  EXPECT_EQ(pauses[0], 100);
  EXPECT_EQ(pauses[1], 100);
}

TEST_P(WorkerRun, OwnThreadPostsFinalAfterCloseAndDestruction) {
  const auto& c = GetParam();
  // Both flags are atomic because the worker's thread sets them while the test's thread reads
  // them.
  std::atomic<bool> destroyed = false;
  std::atomic<bool> closedAndGoneAtFinal = false;
  // Looks at the port and the worker at the very moment the final notification arrives. A check
  // after WaitFinal would come too late to tell whether closing and destruction really came first.
  sink.SetObserver([&](int code, int) {
    if (RecordingSink::IsFinal(code)) closedAndGoneAtFinal = !port.IsOpen() && destroyed;
  });
  // Resume takes over ownership of the worker, so the test keeps no pointer to it. The last
  // argument is the callback that reports the worker's destruction.
  TCommThread::Resume(std::make_unique<TJobThread>(sink, kCmd, "ttyUSB3", ScriptedEnv(port, sleep),
                                                   c.job, [&] { destroyed = true; }));
  ASSERT_EQ(sink.WaitFinal(), c.final);
  EXPECT_TRUE(closedAndGoneAtFinal);
  // Each bool adds 0 or 1, so the sum is the number of final notifications.
  int finals = 0;
  for (const auto& n : sink.Notifications()) finals += RecordingSink::IsFinal(n.first);
  EXPECT_EQ(finals, 1);
}

// Used-up tries are the one failure that ends in kRepeat with the command number, whether the job
// throws the error itself or a command of its own gets no answer. Other EOrv codes are passed on
// with kError. Anything else becomes kFatal, even a thrown int, which a handler for std::exception
// alone would let through and so end the program.
INSTANTIATE_TEST_SUITE_P(
    Link, WorkerRun,
    ::testing::Values(
        RunCase{"Done", [](TJobThread&) {}, {Notify::kDone, kCmd}},
        RunCase{"TriesExhaustedRepeats",
                [](TJobThread&) { throw EOrv(Err::kTriesExhausted); },
                {Notify::kRepeat, kCmd}},
        RunCase{"ErrorCode",
                [](TJobThread&) { throw EOrv(Err::kProgramming); },
                {Notify::kError, Err::kProgramming}},
        RunCase{"PortErrorWithMessage",
                [](TJobThread&) { throw EOrv(Err::kPortIo, "ReadFile"); },
                {Notify::kError, Err::kPortIo}},
        RunCase{"ForeignException",
                [](TJobThread&) { throw std::runtime_error("access fault"); },
                {Notify::kError, Err::kFatal}},
        RunCase{"NotAnException", [](TJobThread&) { throw 5; }, {Notify::kError, Err::kFatal}},
        RunCase{"CommandOfTheJobFails",
                [](TJobThread& w) { w.SendCommand(true, 1, 0, 0, 0, 0, 0, 0); },
                {Notify::kRepeat, kCmd}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Worker, JobNotificationsPrecedeFinalInOrder) {
  TCommThread::Resume(
      std::make_unique<TJobThread>(sink, kCmd, "p", ScriptedEnv(port, sleep), [](TJobThread& w) {
        // 0x6627 is 26151 in decimal. The job's own notifications must arrive before the final one
        // and in the order in which they were posted.
        w.PostNotification(Notify::kClass, 0x6627);
        w.ReportProgress(1, 2);
      }));
  // Waits for the worker's thread to finish its run, and only then is the list complete enough to
  // be compared.
  ASSERT_TRUE(sink.WaitFinal());
  const std::vector<RecordingSink::Notification> expected = {
      {Notify::kClass, 0x6627}, {Notify::kProgress, 49}, {Notify::kDone, kCmd}};
  // Half of the work is reported as 49, not 50, because progress runs from 0 to 99: 1 * 99 / 2,
  // cut off to a whole number.
  EXPECT_EQ(sink.Notifications(), expected);
}

// Runs that end before the job: nothing opened or nothing written.
TEST_F(Worker, PortNotOpened) {
  port.RefuseOpen();
  bool ran = false;
  TJobThread worker{sink, kCmd, "ttyUSB0", ScriptedEnv(port, sleep),
                    [&](TJobThread&) { ran = true; }};
  // A port that cannot be opened has a code of its own, kPortNotReady, which differs from the
  // kPortIo of a call that fails later.
  EXPECT_EQ(worker.Execute(), std::make_pair(Notify::kError, Err::kPortNotReady));
  EXPECT_EQ(port.Opens(), 0);
  EXPECT_TRUE(port.Writes().empty());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(sink.Notifications().empty());
}

TEST_F(Worker, CancelledBeforeStart) {
  bool ran = false;
  TJobThread worker{sink, kCmd, "ttyUSB0", ScriptedEnv(port, sleep),
                    [&](TJobThread&) { ran = true; }};
  // The run does not clear the flag itself. The port is still opened once, then the first wake
  // frame finds the flag set and raises before it writes, and the port is closed again.
  bCancel = true;
  EXPECT_EQ(worker.Execute(), std::make_pair(Notify::kError, Err::kCancelled));
  EXPECT_EQ(port.Opens(), 1);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.Writes().empty());
  EXPECT_FALSE(ran);
}

TEST_F(Worker, WakeFrameNeverWritten) {
  // All five tries of the first wake frame write nothing, so the run ends there with kRepeat. Four
  // pauses, the ones between these tries, show that the second wake frame was not begun.
  for (int i = 1; i <= 5; ++i) port.ShortWrite(i, 0);
  TJobThread worker{sink, kCmd, "ttyUSB0", ScriptedEnv(port, sleep)};
  EXPECT_EQ(worker.Execute(), std::make_pair(Notify::kRepeat, kCmd));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(sleep.Pauses(), std::vector<int>(4, 100));
}

// --- Progress ----------------------------------------------------------------------------------

struct ProgressCase {
  std::string name;
  std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  std::vector<int> posted;
};
void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.name;
}

class Progress : public LinkTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, PostsOnlyChanges) {
  const auto& c = GetParam();
  // A value left from an earlier step, so that the check for 0 shows the reset at work and not
  // just the starting value.
  worker.FnProgres = 42;
  worker.ResetProgress();
  EXPECT_EQ(worker.FnProgres, 0);
  for (const auto& [done, total] : c.calls) worker.ReportProgress(done, total);
  std::vector<int> posted;
  // Collects the values and checks each code on the way, so a notification of another kind cannot
  // slip in as progress.
  for (const auto& [code, value] : sink.Notifications()) {
    EXPECT_EQ(code, Notify::kProgress);
    posted.push_back(value);
  }
  EXPECT_EQ(posted, c.posted);
}

// The value is done * 99 / total, cut off, and is posted only when it differs from the last one.
// After a reset the last one is 0, so 1 of 100 gives 0 and posts nothing, while 2 of 99 posts 2.
// Going back from 49 to 0 is a change and is posted. Done beyond the total stays at 99, and a
// total of zero or less posts nothing. The large case needs more than 32 bits, as 30,000,000 * 99
// is 2,970,000,000.
INSTANTIATE_TEST_SUITE_P(
    Link, Progress,
    ::testing::Values(ProgressCase{"TotalZero", {{5, 0}}, {}},
                      ProgressCase{"Complete", {{10, 10}}, {99}},
                      ProgressCase{"BeyondTotal", {{11, 10}}, {99}},
                      ProgressCase{"NegativeDone", {{-3, 10}}, {}},
                      ProgressCase{"ZeroAfterReset", {{1, 100}}, {}},
                      ProgressCase{"OneAfterReset", {{2, 99}}, {2}},
                      ProgressCase{"SamePercentOnce", {{1, 99}, {1, 99}, {2, 198}}, {1}},
                      ProgressCase{"Truncates", {{1, 2}, {2, 3}, {3, 3}}, {49, 66, 99}},
                      ProgressCase{"BackToZero", {{50, 100}, {0, 100}}, {49, 0}},
                      ProgressCase{"LargeCountsDoNotOverflow", {{30'000'000, 60'000'000}}, {49}},
                      ProgressCase{"NegativeTotal", {{5, -10}}, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
