// The simulated logger's protocol engine, fed with byte chunks and a hand-made clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/uSimLogger.h"
#include "update/uTravikCommThread.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = TSimEvent::TKind;

// Drives the simulated logger by passing TSimLogger::Feed chunks of bytes with a time in
// microseconds and checking the events it returns. Many tests go through the Logger wrapper, which
// keeps the clock and joins answer bytes; the framing tests and one timing test call Feed
// themselves because they need exact times or cuts. Expected messages are built with the engine's
// own SimCrc8 and SimHexLine, so the SimCodec tests hold these two to literal values. A running
// boot loader, a begun format or a started programming is state inside the engine, so the order of
// the sends matters.
constexpr std::int64_t kMs = 1000;

// Parameters left out are zero, so Frame(0x81) gives 81 00 00 00 00 00 00 AA.
Bytes Frame(std::uint8_t b0, std::uint8_t p1 = 0, std::uint8_t p2 = 0, std::uint8_t p3 = 0,
            std::uint8_t p4 = 0, std::uint8_t p5 = 0, std::uint8_t p6 = 0) {
  Bytes f{b0, p1, p2, p3, p4, p5, p6};
  // The CRC is worked out before the byte is appended, so it covers the seven bytes in front of it
  // and not itself.
  f.push_back(SimCrc8(f));
  return f;
}
// The braces pick the iterator-range constructor, since a string iterator does not convert to a
// byte. The length comes from the string, without a terminating zero.
Bytes Chars(const std::string& s) {
  return {s.begin(), s.end()};
}
std::string Text(const Bytes& b) {
  return {b.begin(), b.end()};
}

// Eight zero bytes are also a frame with a right check byte, because the CRC of seven zeros is 0.
const Bytes kWake(8, 0);
const Bytes kIdentify = Frame(0x81);
// The guard stands here as G1, G2; the block frames of the memory format carry it the other way
// round.
const Bytes kEnterBootLoader = Frame(0x82, 0x81, 0, G1, G2, 0, 0);
// A record with one data byte, the sub-code. Its last two digits bring the sum of the bytes to 0
// modulo 256: 01 + 05 + 20 is 26 hex, and 100 - 26 gives DA.
const std::string kInfoRequest = ":0100000520DA";
const std::string kStartRecord = ":0100000531C9";
const std::string kFinishRecord = ":0100000533C7";
// Class kClassBL starts on sub-code 11 where kClassBL3 takes 31; neither answers the other's.
const std::string kStartRecordBL = ":0100000511E9";
const std::string kFinishRecordBL = ":0100000513E7";

// 64 equal bytes as a type 0 record, 139 characters long. Tests tell records apart by address or
// by fill value.
std::string DataLine(std::uint16_t address, std::uint8_t fill) {
  const std::vector<std::uint8_t> data(64, fill);
  return SimHexLine(address, 0, data);
}

// A logger and a clock that moves on 10 ms with every message, so no message runs into the
// silence after the one before.
class Logger {
 public:
  explicit Logger(TSimSettings settings = {}) : FLogger(settings) {}

  // The clock moves before the message is fed, so the first message of a test arrives at 10 ms.
  // Tests that check a time limit have to count these 10 ms in.
  std::vector<TSimEvent> Send(const Bytes& message) {
    FNowUs += 10 * kMs;
    return FLogger.Feed(message, FNowUs);
  }
  std::vector<TSimEvent> Send(const std::string& line) { return Send(Chars(line)); }
  // The bytes of all answers to one message.
  Bytes Answer(const Bytes& message) { return Answers(Send(message)); }
  Bytes Answer(const std::string& line) { return Answer(Chars(line)); }
  // Moves the clock alone; the engine learns of the new time with the next Feed.
  void Wait(std::int64_t us) { FNowUs += us; }

  // Joins the answers in the order of the events and leaves their delays out. An empty result is
  // how the tests recognize that the logger stayed silent.
  static Bytes Answers(const std::vector<TSimEvent>& events) {
    Bytes all;
    for (const auto& e : events) {
      if (e.eKind == Kind::kAnswer) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    }
    return all;
  }

  TSimLogger FLogger;
  std::int64_t FNowUs = 0;
};

// Starts with the boot loader already running, so a test can send records without the identify and
// enter-boot-loader exchange.
TSimSettings BootLoader(std::uint16_t wClass = kClassBL3) {
  TSimSettings s;
  s.bStartInBootLoader = true;
  s.wBootClass = wClass;
  return s;
}

// --- frame check and line building ---------------------------------------------------------------

TEST(SimCodec, Crc8MatchesTheDallasMaximCrc) {
  // The usual check string for CRC algorithms; the Dallas/Maxim CRC-8 of it is A1.
  const std::string digits = "123456789";
  EXPECT_EQ(SimCrc8(Chars(digits)), 0xA1);
  // With a start value of 0, the CRC of a single byte i is entry i of the lookup table, so these
  // six results pin the polynomial and the bit order.
  const std::uint8_t tableStart[] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F};
  for (std::uint8_t i = 0; i < 6; ++i) EXPECT_EQ(SimCrc8(Bytes{i}), tableStart[i]) << int{i};
  EXPECT_EQ(kIdentify, (Bytes{0x81, 0, 0, 0, 0, 0, 0, 0xAA}));
  // This is what makes the wake message a frame with a valid check byte.
  EXPECT_EQ(SimCrc8(Bytes(7, 0)), 0);
}

TEST(SimCodec, HexLinesAreUpperCaseWithChecksum) {
  struct Case {
    std::uint16_t address;
    std::uint8_t type;
    Bytes data;
    std::string line;
  };
  // The last case sums past one byte: 02 + AB + CD + 00 + FE + 01 is 279 hex, of which 79 counts,
  // and 100 - 79 gives the checksum 87. The end record has no data at all, so its 01 gives FF.
  const Case cases[] = {
      {0x0000, 5, {0x20}, ":0100000520DA"},         {0x1800, 5, {0x30}, ":0118000530B2"},
      {0x0060, 5, {0x30}, ":01006005306A"},         {0x0000, 1, {}, ":00000001FF"},
      {0xABCD, 0, {0xFE, 0x01}, ":02ABCD00FE0187"},
  };
  for (const auto& c : cases) EXPECT_EQ(SimHexLine(c.address, c.type, c.data), c.line);
  // One colon, 8 digits for length, address and type, 128 for the data and 2 for the checksum make
  // 139.
  EXPECT_EQ(DataLine(0x0148, 0x5A).size(), 139u);
}

// --- identification and boot-loader entry --------------------------------------------------------

TEST(SimIdentify, AnswersClassAndBootLoaderVersion) {
  struct Case {
    const char* name;
    TSimSettings settings;
    Bytes answer;
  };
  // Class and version are answered high byte first: 0x1234 goes to bytes 2 and 3 as 12 34, version
  // 0x0102 to bytes 4 and 5 as 01 02. The version is reported by the firmware as well as by the
  // boot loader.
  TSimSettings other;
  other.wFirmwareClass = 0x1234;
  other.wBootVersion = 0x0102;
  TSimSettings bl1 = BootLoader(kClassBL);
  bl1.wBootVersion = 0x0305;
  const Case cases[] = {
      {"firmware", {}, Frame(0x01, 0, 0x66, 0x27, 0, 0, 0)},
      {"other firmware", other, Frame(0x01, 0, 0x12, 0x34, 0x01, 0x02, 0)},
      {"BL", bl1, Frame(0x01, 0, 0xC8, 0x00, 0x03, 0x05, 0)},
      {"BL2", BootLoader(kClassBL2), Frame(0x01, 0, 0xC8, 0x01, 0, 0, 0)},
      {"BL3", BootLoader(kClassBL3), Frame(0x01, 0, 0xC8, 0x02, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    Logger logger(c.settings);
    EXPECT_EQ(logger.Answer(kIdentify), c.answer) << c.name;
  }
}

TEST(SimIdentify, OnlyTheExactFramesAreUnderstood) {
  const Bytes notUnderstood[] = {
      kWake,
      Frame(0x81, 0, 0, 0, 0, 0, 1),  // identify with a parameter
      Frame(0x83),                    // unknown command
      Frame(0x8A, 3),                 // format status: not in the boot loader
      Frame(0x85, 2, 0, G1, G2),      // closing frame: no answer in any case
  };
  for (const auto& message : notUnderstood) {
    Logger logger(BootLoader());
    const auto events = logger.Send(message);
    // A lone kReceived means that the frame was well formed and taken as a message but led to
    // nothing. Bytes without valid framing would show up as kDropped instead.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eKind, Kind::kReceived);
    EXPECT_EQ(events[0].bytes, message);
  }
}

TEST(SimIdentify, EnterBootLoaderNeedsTheGuardAndTheTravikFirmware) {
  struct Case {
    const char* name;
    std::uint16_t wFirmwareClass;
    Bytes frame;
    bool bSwitches;
  };
  // Each wrong frame differs from the right one in one respect and still has a valid CRC, so it is
  // the content that is turned down. The last case sends the right frame to a firmware of another
  // class.
  const Case cases[] = {
      {"right guard", kClassTravik, kEnterBootLoader, true},
      {"guard swapped", kClassTravik, Frame(0x82, 0x81, 0, G2, G1, 0, 0), false},
      {"guard missing", kClassTravik, Frame(0x82, 0x81, 0, 0, 0, 0, 0), false},
      {"byte 1 wrong", kClassTravik, Frame(0x82, 0x80, 0, G1, G2, 0, 0), false},
      {"trailing byte set", kClassTravik, Frame(0x82, 0x81, 0, G1, G2, 0, 1), false},
      {"other firmware", 0x1234, kEnterBootLoader, false},
  };
  for (const auto& c : cases) {
    TSimSettings s;
    s.wFirmwareClass = c.wFirmwareClass;
    Logger logger(s);
    // The switch itself is not answered, in the good case either. It shows in InBootLoader and in
    // the class that the next identify reports.
    EXPECT_TRUE(Logger::Answers(logger.Send(c.frame)).empty()) << c.name;
    EXPECT_EQ(logger.FLogger.InBootLoader(), c.bSwitches) << c.name;
    const Bytes answer = logger.Answer(kIdentify);
    ASSERT_EQ(answer.size(), 8u) << c.name;
    // Bytes 2 and 3 hold the class, high byte first: C8 02 is 200 * 256 + 2 = 51202, the class of
    // BL3, and 66 27 is 26151, that of the firmware.
    EXPECT_EQ(answer[2] * 256 + answer[3], c.bSwitches ? kClassBL3 : c.wFirmwareClass) << c.name;
  }
}

// --- requests of the boot loader -----------------------------------------------------------------

TEST(SimRequests, AnswersDependOnTheBootLoaderClass) {
  // 64 bytes of FF. Where the class is stored, the first two bytes are 27 66, which is 0x6627 low
  // byte first, so substr(4) leaves the other 62 bytes. BL3 takes the address in blocks of 64
  // bytes and BL2 in bytes: 0x0060 * 64 = 0x1800 is the same place. An address in the wrong unit
  // is still answered, but with erased memory.
  const std::string erased(128, 'F');
  struct Case {
    const char* name;
    std::uint16_t wBootClass;
    std::uint16_t wPlatform;
    std::string request;
    std::string answer;  // empty: no answer
  };
  const Case cases[] = {
      {"info BL3", kClassBL3, 16, kInfoRequest, ":06000000001000120000D8"},
      {"info BL2", kClassBL2, 16, kInfoRequest, ":06000000001000120000D8"},
      {"info BL", kClassBL, 16, kInfoRequest, ""},
      {"class BL3 platform 16", kClassBL3, 16, ":01006005306A",
       ":400060002766" + erased.substr(4) + "11"},
      {"class BL2 platform 16", kClassBL2, 16, ":0118000530B2",
       ":401800002766" + erased.substr(4) + "59"},
      {"class BL3 asked at a byte address", kClassBL3, 16, ":0118000530B2",
       ":40180000" + erased + "E8"},
      {"class BL2 asked at a block address", kClassBL2, 16, ":01006005306A",
       ":40006000" + erased + "A0"},
      {"class BL3 platform 8", kClassBL3, 8, ":010064053066",
       ":400064002766" + erased.substr(4) + "0D"},
      {"class BL2 platform 0 has no region 0", kClassBL2, 0, ":0100000530CA",
       ":400000002766" + erased.substr(4) + "71"},
      {"class BL", kClassBL, 16, ":0118000530B2", ""},
      {"start BL3", kClassBL3, 16, kStartRecord, ":0100000000FF"},
      {"start BL", kClassBL, 16, kStartRecordBL, ":0100000000FF"},
      {"start sub-code of BL sent to BL3", kClassBL3, 16, kStartRecordBL, ""},
      {"start sub-code of BL3 sent to BL", kClassBL, 16, kStartRecord, ""},
      {"finish before start", kClassBL3, 16, kFinishRecord, ""},
      {"data record before start", kClassBL3, 16, DataLine(0x0148, 0), ""},
      {"request with a wrong checksum", kClassBL3, 16, ":0100000520DB", ""},
  };
  for (const auto& c : cases) {
    TSimSettings s = BootLoader(c.wBootClass);
    s.wPlatform = c.wPlatform;
    Logger logger(s);
    // A request that gets no answer gives an empty text and so equals the empty string in the
    // table.
    EXPECT_EQ(Text(logger.Answer(c.request)), c.answer) << c.name;
  }
}

TEST(SimRequests, InfoAnswerCarriesPlatformPrintAndInfoHighByteFirst) {
  TSimSettings s = BootLoader();
  // The six bytes of the three values all differ, so swapped bytes or swapped fields would change
  // the answer.
  s.wPlatform = 0x0102;
  s.wPrint = 0x0304;
  s.wInfo = 0xA0B0;
  Logger logger(s);
  EXPECT_EQ(Text(logger.Answer(kInfoRequest)), ":0600000001020304A0B0A0");
}

TEST(SimRequests, RequestsNeedTheBootLoader) {
  Logger logger;  // firmware running
  // The elements of a braced list in a range-for must share one type, so the literal is wrapped in
  // std::string to match the two constants.
  for (const std::string& request : {kInfoRequest, std::string(":01006005306A"), kStartRecord}) {
    EXPECT_TRUE(logger.Answer(request).empty()) << request;
  }
}

// --- programming ---------------------------------------------------------------------------------

TEST(SimProgramming, EchoesStoresAndRestartsIntoTheProgrammedFirmware) {
  // The whole update is run twice, so that the class reported after the restart is seen to come
  // from wRestartClass and not from the class the logger began with.
  for (const std::uint16_t wRestartClass : {kClassTravik, std::uint16_t{0x1234}}) {
    TSimSettings s;
    s.wRestartClass = wRestartClass;
    Logger logger(s);
    logger.Send(kWake);
    logger.Send(kWake);
    logger.Answer(kIdentify);
    logger.Send(kEnterBootLoader);
    ASSERT_EQ(logger.Answer(kIdentify), Frame(0x01, 0, 0xC8, 0x02, 0, 0, 0));
    ASSERT_FALSE(logger.Answer(kStartRecord).empty());
    const std::vector<std::string> lines{DataLine(0x0400, 1), DataLine(0x0148, 2),
                                         DataLine(0x03DF, 3)};
    for (const auto& line : lines) EXPECT_EQ(Text(logger.Answer(line)), line);
    EXPECT_EQ(logger.FLogger.Records(), lines);
    EXPECT_EQ(logger.FLogger.ImageLines(),
              (std::vector<std::string>{lines[1], lines[2], lines[0]}));
    // Blocks is keyed by the address in the record; index 63 is the last byte of the block.
    EXPECT_EQ(logger.FLogger.Blocks().at(0x03DF)[63], 3);

    // The finish record gets no answer. The end of the programming shows as kProgrammed, the last
    // event, and from then on the restart time runs.
    const auto finish = logger.Send(kFinishRecord);
    EXPECT_TRUE(Logger::Answers(finish).empty());
    ASSERT_EQ(finish.back().eKind, Kind::kProgrammed);
    EXPECT_TRUE(logger.Answer(kIdentify).empty()) << "answers while restarting";
    // The unanswered identify above has already used 10 ms, so a full kRestartUs from here is past
    // the end of the restart.
    logger.Wait(TSimLogger::kRestartUs);
    EXPECT_EQ(logger.Answer(kIdentify),
              Frame(0x01, 0, wRestartClass >> 8, wRestartClass & 0xFF, 0, 0, 0));
    EXPECT_FALSE(logger.FLogger.InBootLoader());
    EXPECT_EQ(logger.FLogger.ImageLines().size(), 3u) << "the programmed image stays";
  }
}

TEST(SimProgramming, RecordsThatAreNotDataOf64BytesGetNoEcho) {
  Logger logger(BootLoader());
  logger.Send(kStartRecord);
  // Three near misses: type 0 with 16 bytes, 64 bytes with type 2, and an end record. Their
  // checksums are right, so length and type decide.
  const std::string shortRecord = SimHexLine(0x0148, 0, Bytes(16, 0xAA));
  const std::string otherType = SimHexLine(0x0148, 2, Bytes(64, 0xAA));
  for (const auto& line : {shortRecord, otherType, std::string(":00000001FF")}) {
    EXPECT_TRUE(logger.Answer(line).empty()) << line;
  }
  EXPECT_TRUE(logger.FLogger.Blocks().empty());
}

TEST(SimProgramming, ARepeatedStartBeginsANewRecordList) {
  Logger logger(BootLoader());
  logger.Send(kStartRecord);
  logger.Send(DataLine(0x0148, 1));
  logger.Send(kStartRecord);
  logger.Send(DataLine(0x0149, 2));
  // The second start clears the list of records but not the memory: block 0148 from the first run
  // is still there beside 0149, hence two blocks.
  EXPECT_EQ(logger.FLogger.Records(), std::vector<std::string>{DataLine(0x0149, 2)});
  EXPECT_EQ(logger.FLogger.Blocks().size(), 2u);
}

// --- memory format -------------------------------------------------------------------------------

Bytes Block(unsigned b, std::uint8_t g5 = G2, std::uint8_t g6 = G1) {
  // The block number goes low byte first, unlike the class in an identify answer: 1023 is 0x03FF
  // and is sent as FF 03. The guard defaults to G2, G1, the reverse of the closing frame.
  return Frame(0x8A, 6, 0, b & 0xFF, b >> 8, g5, g6);
}

TEST(SimFormat, BlocksStatusEndAndClosingFrame) {
  Logger logger;
  // Bit 0x80 in byte 1 of the status answer means that the block is finished; the other answers of
  // the format carry 0 there.
  const Bytes done = Frame(0x0A, 0x80, 0, 0, 0, 0, 0);
  const Bytes plain = Frame(0x0A, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(logger.Answer(Frame(0x8A, 1)), plain);
  // The highest block, its neighbour and the lowest, each followed by a status poll.
  // FormattedBlocks must list them in this order.
  for (unsigned b : {1023u, 1022u, 0u}) {
    EXPECT_EQ(logger.Answer(Block(b)), plain) << b;
    EXPECT_EQ(logger.Answer(Frame(0x8A, 3)), done) << b;
  }
  EXPECT_EQ(logger.Answer(Frame(0x8A, 2)), plain);
  // The closing frame is not answered, so the count of closing frames is the evidence that it was
  // understood.
  EXPECT_TRUE(logger.Answer(Frame(0x85, 2, 0, G1, G2)).empty());
  EXPECT_EQ(logger.FLogger.FormattedBlocks(), (std::vector<std::uint16_t>{1023, 1022, 0}));
  EXPECT_EQ(logger.FLogger.ClosingFrames(), 1);
}

TEST(SimFormat, BlockFramesThatAreNotUnderstood) {
  struct Case {
    const char* name;
    bool bBegin;
    bool bBootLoader;
    Bytes frame;
  };
  const Case cases[] = {
      {"no begin", false, false, Block(5)},
      {"guard in closing-frame order", true, false, Block(5, G1, G2)},
      {"block beyond the memory", true, false, Block(1024)},
      {"boot loader running", true, true, Block(5)},
      {"closing frame with swapped guard", true, false, Frame(0x85, 2, 0, G2, G1)},
  };
  for (const auto& c : cases) {
    TSimSettings s;
    s.bStartInBootLoader = c.bBootLoader;
    Logger logger(s);
    // Without the begin frame even a correct block frame is ignored, so the cases that test
    // something else send it first.
    if (c.bBegin) logger.Send(Frame(0x8A, 1));
    // Silence alone would not settle the closing-frame case, since a right closing frame is not
    // answered either; there the count of closing frames decides.
    EXPECT_TRUE(logger.Answer(c.frame).empty()) << c.name;
    EXPECT_TRUE(logger.FLogger.FormattedBlocks().empty()) << c.name;
    EXPECT_EQ(logger.FLogger.ClosingFrames(), 0) << c.name;
  }
}

// --- faults --------------------------------------------------------------------------------------

TEST(SimFaults, NeverAnswerTakesNothingIn) {
  TSimSettings s = BootLoader();
  s.bNeverAnswer = true;
  Logger logger(s);
  for (const auto& m :
       {kIdentify, Chars(kInfoRequest), Chars(kStartRecord), Chars(DataLine(1, 1))}) {
    const auto events = logger.Send(m);
    // The message is still reported as received, but nothing follows it. The start and the data
    // record therefore leave no trace in memory.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eKind, Kind::kReceived);
  }
  EXPECT_TRUE(logger.FLogger.Blocks().empty());
}

TEST(SimFaults, SilentTriesPerMessage) {
  for (int silent : {0, 1, 4, 5}) {
    TSimSettings s = BootLoader();
    s.iSilentTries = silent;
    Logger logger(s);
    // With 4 silent tries, receptions 1 to 4 of a message go unanswered and the 5th is answered.
    // Identify comes twice with another message between, which shows that the count starts again
    // when the message changes.
    for (const auto& message : {kIdentify, Chars(kInfoRequest), kIdentify}) {
      for (int reception = 1; reception <= silent + 1; ++reception) {
        EXPECT_EQ(logger.Answer(message).empty(), reception <= silent)
            << silent << " " << reception;
      }
    }
    // One send plus as many repeats as there are silent tries, so the last of them takes effect
    // and programming has started before the data record comes.
    logger.Send(kStartRecord);
    for (int reception = 1; reception <= silent; ++reception) logger.Send(kStartRecord);
    for (int reception = 1; reception <= silent; ++reception) logger.Send(DataLine(0x0400, 7));
    EXPECT_TRUE(logger.FLogger.Blocks().empty())
        << "a reception the logger is silent to has no effect";
    EXPECT_EQ(Text(logger.Answer(DataLine(0x0400, 7))), DataLine(0x0400, 7));
  }
}

TEST(SimFaults, RefusalBitOnTheChosenCommand) {
  struct Case {
    int iRefuse;
    bool bIdentifyRefused;
    bool bFormatRefused;
  };
  // The number is the command without its top bit: 1 for 0x81 and 10 for 0x8A. A value of -1
  // refuses nothing. The refusal shows as bit 0x20 in the first byte of the answer, so a refused
  // identify begins with 21 instead of 01.
  const Case cases[] = {
      {-1, false, false}, {1, true, false}, {10, false, true}, {kRefuseAll, true, true}};
  for (const auto& c : cases) {
    TSimSettings s;
    s.iRefuseCommand = c.iRefuse;
    Logger logger(s);
    const Bytes identify = logger.Answer(kIdentify);
    ASSERT_EQ(identify.size(), 8u);
    EXPECT_EQ((identify[0] & 0x20) != 0, c.bIdentifyRefused) << c.iRefuse;
    // The CRC is worked out with the refusal bit in place, so a refusal is a valid frame and not a
    // transmission error.
    EXPECT_EQ(SimCrc8(std::span(identify.data(), 7)), identify[7]);
    const Bytes begin = logger.Answer(Frame(0x8A, 1));
    ASSERT_EQ(begin.size(), 8u);
    EXPECT_EQ((begin[0] & 0x20) != 0, c.bFormatRefused) << c.iRefuse;
    logger.Send(Block(1023));
    EXPECT_EQ(logger.FLogger.FormattedBlocks().empty(), c.bFormatRefused)
        << "a refused format has no effect";
  }
}

TEST(SimFaults, BadCrcOnTheFirstAnswers) {
  for (int k : {0, 1, 3}) {
    TSimSettings s;
    s.iBadCrcAnswers = k;
    Logger logger(s);
    for (int i = 0; i < 5; ++i) {
      const Bytes answer = logger.Answer(kIdentify);
      ASSERT_EQ(answer.size(), 8u);
      // With k = 3, answers 0, 1 and 2 have a wrong check byte and answers 3 and 4 a right one.
      // The length stays at 8 bytes.
      EXPECT_EQ(SimCrc8(std::span(answer.data(), 7)) != answer[7], i < k) << k << " " << i;
    }
  }
}

TEST(SimFaults, CorruptEchoOnceOrAlways) {
  for (bool bAlways : {false, true}) {
    TSimSettings s = BootLoader();
    // Records count from 0 after each start, so this means the second record of a run.
    s.iCorruptEchoRecord = 1;
    s.bCorruptEchoAlways = bAlways;
    Logger logger(s);
    for (int run = 0; run < 2; ++run) {
      logger.Send(kStartRecord);
      const std::string lines[] = {DataLine(0x0400, 0x10), DataLine(0x0401, 0x20),
                                   DataLine(0x0402, 0x30)};
      for (int k = 0; k < 3; ++k) {
        const std::string echo = Text(logger.Answer(lines[k]));
        // Both settings spoil the echo in the first run. The second run, after a new start, tells
        // them apart: just the permanent fault strikes again.
        const bool bCorrupt = k == 1 && (run == 0 || bAlways);
        ASSERT_EQ(echo.size(), lines[k].size());
        EXPECT_EQ(echo != lines[k], bCorrupt) << bAlways << run << k;
        if (bCorrupt) {
          // Still a well-formed record: the tool takes it in and finds it differs.
          EXPECT_EQ(echo.substr(0, 9), lines[k].substr(0, 9));
          const std::vector<std::uint8_t> data(64, 0x20);
          std::vector<std::uint8_t> changed = data;
          // One bit of the first data byte is flipped, 20 to 21, and SimHexLine then gives the
          // checksum that fits the changed data. The first 9 characters, colon to type, stay as
          // sent.
          changed[0] ^= 1;
          EXPECT_EQ(echo, SimHexLine(0x0401, 0, changed));
        }
      }
      EXPECT_EQ(logger.FLogger.Blocks().at(0x0401)[0], 0x20)
          << "the logger stores what it received";
    }
  }
}

TEST(SimFaults, RepeatedRecordKeepsItsNumber) {
  TSimSettings s = BootLoader();
  s.iCorruptEchoRecord = 1;
  s.bCorruptEchoAlways = true;
  Logger logger(s);
  logger.Send(kStartRecord);
  const std::string first = DataLine(0x0400, 1);
  EXPECT_EQ(Text(logger.Answer(first)), first);
  // If repeats were counted, this second send would be record 1 and come back changed. The fault
  // must wait for the next different line, while Records still lists the repeat, which makes three
  // entries.
  EXPECT_EQ(Text(logger.Answer(first)), first) << "a second try of record 0 is still record 0";
  EXPECT_NE(Text(logger.Answer(DataLine(0x0401, 1))), DataLine(0x0401, 1));
  EXPECT_EQ(logger.FLogger.Records().size(), 3u);
}

TEST(SimFaults, NeverFinishedFormatBlock) {
  TSimSettings s;
  s.bNeverFinishFormat = true;
  Logger logger(s);
  logger.Send(Frame(0x8A, 1));
  EXPECT_EQ(logger.Answer(Frame(0x8A, 3)), Frame(0x0A, 0x80, 0, 0, 0, 0, 0))
      << "no block pending yet";
  logger.Send(Block(1023));
  // Once a block is pending, the status stays at 0 through 25 polls, while before the first block
  // it reads 0x80 like a finished one.
  for (int poll = 0; poll < 25; ++poll) EXPECT_EQ(logger.Answer(Frame(0x8A, 3)), Frame(0x0A));
}

TEST(SimFaults, GarbageInfoAnswers) {
  struct Case {
    TGarbageInfo kind;
    std::string answer;
  };
  // The first fault changes the last checksum digit, D8 to D0; the second replaces the colon by a
  // question mark. The length of the answer is unchanged in both.
  const Case cases[] = {
      {TGarbageInfo::kChecksum, ":06000000001000120000D0"},
      {TGarbageInfo::kColon, "?06000000001000120000D8"},
  };
  for (const auto& c : cases) {
    TSimSettings s = BootLoader();
    s.eGarbageInfo = c.kind;
    Logger logger(s);
    EXPECT_EQ(Text(logger.Answer(kInfoRequest)), c.answer);
    EXPECT_EQ(Text(logger.Answer(":01006005306A")).substr(0, 13), ":400060002766")
        << "only the info request";
  }
}

TEST(SimFaults, VanishAfterRecordAndPowerOnAgain) {
  TSimSettings s = BootLoader();
  s.iVanishAfterRecord = 1;
  // A delay other than 0 gives meaning to the later check that the vanishing is due at the same
  // moment as the echo.
  s.iSlowAnswerUs = 7 * kMs;
  Logger logger(s);
  logger.Send(kStartRecord);
  logger.Send(DataLine(0x0400, 1));
  const auto events = logger.Send(DataLine(0x0401, 2));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].eKind, Kind::kAnswer);
  EXPECT_EQ(Text(events[1].bytes), DataLine(0x0401, 2)) << "record 1 is echoed before it goes";
  EXPECT_EQ(events[2].eKind, Kind::kVanish);
  EXPECT_EQ(events[2].delayUs, events[1].delayUs);
  EXPECT_TRUE(logger.FLogger.Gone());
  EXPECT_TRUE(logger.Answer(kIdentify).empty());

  // Power-on empties the memory and the record list and returns to the start settings, here the
  // boot loader. A new start record is needed before data is echoed again.
  logger.FLogger.PowerOn();
  EXPECT_TRUE(logger.FLogger.Blocks().empty());
  EXPECT_TRUE(logger.FLogger.Records().empty());
  EXPECT_EQ(logger.Answer(kIdentify), Frame(0x01, 0, 0xC8, 0x02, 0, 0, 0));
  EXPECT_TRUE(logger.Answer(DataLine(0x0402, 3)).empty())
      << "the interrupted programming is forgotten";
  logger.Send(kStartRecord);
  // Four records take the new run past record 1, where the logger vanished the first time.
  for (std::uint16_t a = 0x0400; a < 0x0404; ++a) {
    const auto again = logger.Send(DataLine(a, 4));
    EXPECT_EQ(again.back().eKind, Kind::kAnswer) << "it vanishes only once";
  }
}

// --- timing --------------------------------------------------------------------------------------

TEST(SimTiming, DelayOfAnAnswer) {
  struct Case {
    const char* name;
    int iBaud;
    std::int64_t iSlowUs;
    Bytes message;
    std::int64_t iDelayUs;
  };
  // The delay is the slow-answer time plus the line time of message and answer at 10 bits per
  // byte. The identify is 8 + 8 bytes, a record 139 + 139 and the info exchange 13 + 23. For the
  // last case this gives 300 ms + 360 / 19200 s = 318.75 ms.
  const Case cases[] = {
      {"unpaced", 0, 0, kIdentify, 0},
      {"slow", 0, 250 * kMs, kIdentify, 250 * kMs},
      {"frame at 9600", 9600, 0, kIdentify, 16 * 10 * 1'000'000LL / 9600},
      {"record at 9600", 9600, 0, Chars(DataLine(0x400, 1)), 278 * 10 * 1'000'000LL / 9600},
      {"info at 19200 and slow", 19200, 300 * kMs, Chars(kInfoRequest),
       300 * kMs + 36 * 10 * 1'000'000LL / 19200},
  };
  for (const auto& c : cases) {
    TSimSettings s = BootLoader();
    s.iBaud = c.iBaud;
    s.iSlowAnswerUs = c.iSlowUs;
    Logger logger(s);
    // A data record is echoed after a start only. The 2 s that follow let the start's own answer
    // leave the line, since it would otherwise delay the measured one.
    logger.Send(kStartRecord);
    logger.Wait(2000 * kMs);
    const auto events = logger.Send(c.message);
    ASSERT_EQ(events.size(), 2u) << c.name;
    // The tolerance of 2 us absorbs rounding, as 160 bits at 9600 baud are not a whole number of
    // microseconds.
    EXPECT_NEAR(static_cast<double>(events[1].delayUs), static_cast<double>(c.iDelayUs), 2.0)
        << c.name;
  }
}

TEST(SimTiming, PacedAnswersQueueBehindEachOther) {
  TSimSettings s;
  s.iBaud = 9600;
  TSimLogger logger(s);
  const auto first = logger.Feed(kIdentify, 0);
  // Comes 1 ms after the first frame, which takes 8.3 ms at 9600 baud. Delays count from their own
  // Feed, so the check adds this 1 ms before it compares the two; the distance is then 8 byte
  // times of 1041.7 us.
  const auto second = logger.Feed(kIdentify, 1 * kMs);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // The second frame is on the line only after the first; its answer follows the first answer.
  EXPECT_NEAR(static_cast<double>(second[1].delayUs + 1 * kMs - first[1].delayUs), 8 * 1041.7, 2.0);
}

TEST(SimTiming, RestartTakesItsTime) {
  Logger logger(BootLoader());
  logger.Send(kStartRecord);
  logger.Send(kFinishRecord);
  // The next send adds 10 ms, so the first identify arrives 10 ms before the restart ends. After
  // the second wait and its own 10 ms, the other one arrives 20 ms after the end.
  logger.Wait(TSimLogger::kRestartUs - 20 * kMs);
  EXPECT_TRUE(logger.Answer(kIdentify).empty());
  logger.Wait(20 * kMs);
  EXPECT_EQ(logger.Answer(kIdentify).size(), 8u);
}

// --- framing -------------------------------------------------------------------------------------

// Messages that the logger reports as received, in order, and the bytes it dropped.
struct Seen {
  std::vector<Bytes> received;
  Bytes dropped;
  Bytes answers;
};
// Takes the result so far and returns it extended, so the events of several chunks can be gathered
// by passing it on. Dropped bytes are joined because the tests compare their content and not how
// they were spread over events.
Seen Collect(const std::vector<TSimEvent>& events, Seen seen = {}) {
  for (const auto& e : events) {
    if (e.eKind == Kind::kReceived) seen.received.push_back(e.bytes);
    if (e.eKind == Kind::kDropped)
      seen.dropped.insert(seen.dropped.end(), e.bytes.begin(), e.bytes.end());
    if (e.eKind == Kind::kAnswer)
      seen.answers.insert(seen.answers.end(), e.bytes.begin(), e.bytes.end());
  }
  return seen;
}

TEST(SimFraming, AnySplitOfAStreamGivesTheSameMessages) {
  Bytes stream = kWake;
  for (const auto& part :
       {kIdentify, Chars(kInfoRequest), Chars(kStartRecord), Chars(DataLine(0x0148, 0x3A))}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  const std::vector<Bytes> expected{kWake, kIdentify, Chars(kInfoRequest), Chars(kStartRecord),
                                    Chars(DataLine(0x0148, 0x3A))};
  // The stream is cut into three chunks at many places, within frames and within lines. Equal cuts
  // give an empty chunk, which must do no harm. Each pair of cuts needs a new logger, since the
  // start record leaves the old one programming.
  for (std::size_t cut1 = 0; cut1 <= stream.size(); cut1 += 3) {
    for (std::size_t cut2 = cut1; cut2 <= stream.size(); cut2 += 7) {
      TSimLogger logger(BootLoader());
      Seen seen = Collect(logger.Feed(std::span(stream.data(), cut1), 0));
      seen = Collect(logger.Feed(std::span(stream.data() + cut1, cut2 - cut1), 1 * kMs), seen);
      seen = Collect(logger.Feed(std::span(stream.data() + cut2, stream.size() - cut2), 2 * kMs),
                     seen);
      ASSERT_EQ(seen.received, expected) << cut1 << " " << cut2;
      EXPECT_TRUE(seen.dropped.empty());
      // Makes sure that there are 139 bytes before the iterator goes back that far. The echo of
      // the data record is the last answer.
      ASSERT_GE(seen.answers.size(), 139u);
      EXPECT_EQ(Text(Bytes(seen.answers.end() - 139, seen.answers.end())), DataLine(0x0148, 0x3A));
    }
  }
}

TEST(SimFraming, GarbageIsDroppedAndTheNextMessageFound) {
  struct Case {
    const char* name;
    Bytes garbage;
  };
  const Case cases[] = {
      {"text", Chars("hello\r\n")},
      {"zeros that are no wake frame", Bytes{0, 0, 0, 0x41}},
      {"frame with a wrong CRC", Bytes{0x81, 0, 0, 0, 0, 0, 0, 0xAB}},
      {"line cut by a line end", Chars(":0100000\r")},
      {"line with a lower-case digit", Chars(":01000005a")},
      {"colon alone", Chars(":")},
  };
  for (const auto& c : cases) {
    TSimLogger logger(BootLoader());
    // The identify follows the garbage without a pause, so silence cannot help. A logger that took
    // 8 bytes from the first of the three zeros would swallow the start of the identify; the
    // checks demand that exactly the garbage is dropped and the frame found.
    Bytes stream = c.garbage;
    stream.insert(stream.end(), kIdentify.begin(), kIdentify.end());
    const Seen seen = Collect(logger.Feed(stream, 0));
    ASSERT_EQ(seen.received, std::vector<Bytes>{kIdentify}) << c.name;
    EXPECT_EQ(seen.dropped, c.garbage) << c.name;
    EXPECT_EQ(seen.answers.size(), 8u) << c.name;
  }
}

TEST(SimFraming, APartialMessageIsDroppedAfterSilence) {
  for (const auto& partial :
       {Bytes(kIdentify.begin(), kIdentify.begin() + 5), Chars(":0100000"), Bytes(3, 0)}) {
    TSimLogger logger(BootLoader());
    // Nothing is dropped yet, as the rest of the message could still come. One microsecond more
    // than kSilenceUs settles it, and the identify is then read from its first byte.
    EXPECT_TRUE(Collect(logger.Feed(partial, 0)).dropped.empty());
    const Seen seen = Collect(logger.Feed(kIdentify, TSimLogger::kSilenceUs + 1));
    EXPECT_EQ(seen.dropped, partial);
    EXPECT_EQ(seen.received, std::vector<Bytes>{kIdentify});
  }
}

TEST(SimFraming, RandomBytesNeverUpsetIt) {
  // A fixed seed repeats the same sequence with the same standard library, so a failure can be
  // reproduced.
  std::mt19937 random(20260412);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> pause(0, 80);
  TSimSettings s = BootLoader();
  TSimLogger logger(s);
  std::int64_t nowUs = 0;
  for (int chunk = 0; chunk < 5000; ++chunk) {
    Bytes bytes(static_cast<std::size_t>(length(random)));
    // Every third chunk draws from 18 characters, a colon, the 16 hex digits and one byte of 0x80,
    // which brings the bytes much closer to record lines than plain noise would. The remainder by
    // 18 keeps the index off the terminating zero.
    for (auto& b : bytes)
      b = static_cast<std::uint8_t>(chunk % 3 == 0 ? ":0123456789ABCDEF\x80"[byte(random) % 18]
                                                   : byte(random));
    nowUs += pause(random) * kMs;
    for (const auto& e : logger.Feed(bytes, nowUs)) EXPECT_GE(e.delayUs, 0);
  }
  // After the noise and a silence it still answers.
  nowUs += TSimLogger::kSilenceUs + 1;
  // A second logger with the same settings and no noise behind it supplies the expected length of
  // the answer.
  TSimLogger fresh(s);
  const Bytes reference = Logger::Answers(fresh.Feed(kIdentify, 0));
  EXPECT_EQ(Logger::Answers(logger.Feed(kIdentify, nowUs)).size(), reference.size());
}

}  // namespace
