// Nothing lost: a logger that an update leaves half programmed is mended by the next update, the
// vector-table block goes out only after every other record was echoed correctly, and the
// measurement memory is formatted only when asked for, once the new firmware runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GlobalsTest.h"
#include "tests/support/UpdateFile.h"
#include "tests/update/SequenceRig.h"
#include "update/uTravikCommThread.h"

namespace {

namespace fs = std::filesystem;
using Outcome = std::pair<int, int>;

const Outcome kDone{Notify::kDone, 0};
const Outcome kRepeat{Notify::kRepeat, 0};
constexpr std::uint8_t kEnterBootLoaderByte = 0x82;
constexpr std::uint8_t kIdentifyByte = 0x81;
constexpr std::uint8_t kFormatByte = 0x8A;
constexpr int kImageDataLines = kEmbeddedImageLineCount - 1;
constexpr int kVectorLineInImage = 32;  // where the embedded image keeps the vector-table block

class RecoveryTest : public TGlobalsTest {};

std::vector<int> ValuesOf(const std::vector<SequenceRig::Note>& notifications, int code) {
  std::vector<int> values;
  for (const auto& [c, v] : notifications) {
    if (c == code) values.push_back(v);
  }
  return values;
}

bool AnyWriteStartsWith(const std::vector<ScriptedPort::Bytes>& writes, std::uint8_t first) {
  return std::any_of(writes.begin(), writes.end(),
                     [first](const auto& w) { return !w.empty() && w[0] == first; });
}

// The vector-table record comes last of all data records, every other record before it.
void ExpectVectorTableLast(const std::vector<std::string>& written) {
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(IsVectorTableLine(written.back()));
  const std::set<std::string> before(written.begin(), written.end() - 1);
  EXPECT_EQ(before.size(), static_cast<std::size_t>(kImageDataLines - 1));
  EXPECT_EQ(std::count_if(written.begin(), written.end(), IsVectorTableLine), 1);
}

// The logger goes away right after echoing its record number `record` (the vector-table block,
// sent last, is record 501) and comes back in its boot loader.
class GoneMidProgrammingTest : public RecoveryTest, public ::testing::WithParamInterface<int> {};

TEST_P(GoneMidProgrammingTest, NextUpdateProgramsTheWholeImageFromLineZero) {
  const int record = GetParam();
  TSimSettings settings;
  settings.iVanishAfterRecord = record;
  SequenceRig rig(settings);

  // A logger that answers no more: the tries run out, the window would repeat. The vector-table
  // block was tried only if every other record had come back (records 0 to 500).
  EXPECT_EQ(rig.RunJob(), kRepeat);
  const auto firstWritten = rig.DataLines();
  EXPECT_EQ(std::any_of(firstWritten.begin(), firstWritten.end(), IsVectorTableLine),
            record >= kImageDataLines - 2);

  rig.Logger().PowerOn();
  EXPECT_EQ(rig.RunJob(), kDone);
  // It identifies as a boot loader, needs no request to enter it, gets every record again from
  // line 0 on, and restarts as the image's class.
  const auto classes = ValuesOf(rig.Notes(), Notify::kClass);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes.front(), kClassBL3);
  EXPECT_EQ(classes.back(), EmbeddedImageHeader.orv_class);
  EXPECT_FALSE(AnyWriteStartsWith(rig.Writes(), kEnterBootLoaderByte));
  const auto written = rig.DataLines();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front(), EmbeddedImageLines[0]);
  ExpectVectorTableLast(written);
  EXPECT_EQ(rig.Logger().ImageLines(), EmbeddedDataLines());
  EXPECT_FALSE(rig.Logger().InBootLoader());
}

INSTANTIATE_TEST_SUITE_P(Records, GoneMidProgrammingTest, ::testing::Values(0, 31, 250, 500, 501));

// The echo of one record comes back changed, once.
struct BentEcho {
  int record;          // in the order the logger receives them
  int reportedLine;    // value of notification 11: the image line, or the line count for the
                       // vector-table block
  bool vectorWritten;  // whether the failed job got as far as the vector-table block
  friend void PrintTo(const BentEcho& c, std::ostream* os) { *os << "record " << c.record; }
};

class BentEchoTest : public RecoveryTest, public ::testing::WithParamInterface<BentEcho> {};

TEST_P(BentEchoTest, VectorTableBlockOnlyAfterEveryOtherEchoMatched) {
  const BentEcho c = GetParam();
  TSimSettings settings;
  settings.iCorruptEchoRecord = c.record;
  SequenceRig rig(settings);

  EXPECT_EQ(rig.RunJob(), (Outcome{Notify::kError, Err::kProgramming}));
  EXPECT_EQ(ValuesOf(rig.Notes(), Notify::kEchoMismatch), std::vector<int>{c.reportedLine});
  const auto failed = rig.DataLines();
  EXPECT_EQ(std::any_of(failed.begin(), failed.end(), IsVectorTableLine), c.vectorWritten);
  // Nothing was finished: the logger still waits in its boot loader.
  EXPECT_TRUE(rig.Logger().InBootLoader());

  // The window repeats at once after this error; the repeat completes the update.
  EXPECT_EQ(rig.RunJob(), kDone);
  ExpectVectorTableLast(rig.DataLines());
  EXPECT_EQ(rig.Logger().ImageLines(), EmbeddedDataLines());
}

INSTANTIATE_TEST_SUITE_P(Records, BentEchoTest,
                         ::testing::Values(BentEcho{0, 0, false}, BentEcho{31, 31, false},
                                           BentEcho{32, 33, false}, BentEcho{250, 251, false},
                                           BentEcho{500, 501, false},
                                           BentEcho{501, kImageDataLines, true}));

// An update file whose vector-table record stands at `position` among its data records.
class VectorPositionTest : public RecoveryTest, public ::testing::WithParamInterface<int> {
 protected:
  TTempDir temp_;
  const fs::path& dir_ = temp_.Path();
};

TEST_P(VectorPositionTest, HeldBackAndSentLast) {
  auto lines = EmbeddedDataLines();
  const std::string vector = lines[kVectorLineInImage];
  lines.erase(lines.begin() + kVectorLineInImage);
  lines.insert(lines.begin() + GetParam(), vector);
  lines.push_back(":00000001FF");
  const fs::path file = dir_ / "update.txt";
  WriteUpdateFile(file, EmbeddedImageHeader, lines);
  ASSERT_TRUE(LoadFileImage(file.string()));
  SequenceRig rig;

  EXPECT_EQ(rig.RunJob(), kDone);
  ExpectVectorTableLast(rig.DataLines());
  EXPECT_EQ(ValuesOf(rig.Notes(), Notify::kVectorTable), (std::vector<int>{0, 1}));
  EXPECT_EQ(rig.Logger().ImageLines(), EmbeddedDataLines());
}

INSTANTIATE_TEST_SUITE_P(Positions, VectorPositionTest,
                         ::testing::Values(0, kVectorLineInImage, kImageDataLines - 1));

struct FormatCase {
  const char* name;
  bool bFormat;
  std::uint16_t wRestartClass;
  Outcome outcome;
  bool formatted;
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class FormatTest : public RecoveryTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, OnlyWhenAskedAndOnceTheNewFirmwareRuns) {
  const FormatCase c = GetParam();
  bFormatAfterUpdate = c.bFormat;
  TSimSettings settings;
  settings.wRestartClass = c.wRestartClass;
  SequenceRig rig(settings);

  EXPECT_EQ(rig.RunJob(), c.outcome);
  const auto writes = rig.Writes();
  const auto firstFormat = std::find_if(writes.begin(), writes.end(), [](const auto& w) {
    return !w.empty() && w[0] == kFormatByte;
  });
  EXPECT_EQ(firstFormat != writes.end(), c.formatted);
  EXPECT_EQ(ValuesOf(rig.Notes(), Notify::kFormat).size(), c.formatted ? 1u : 0u);
  if (!c.formatted) {
    EXPECT_TRUE(rig.Logger().FormattedBlocks().empty());
    return;
  }
  // The first format frame follows the identify that found the new firmware running.
  const auto lastIdentify =
      std::find_if(std::make_reverse_iterator(firstFormat), writes.rend(),
                   [](const auto& w) { return !w.empty() && w[0] == kIdentifyByte; });
  ASSERT_NE(lastIdentify, writes.rend());
  const auto lastData =
      std::find_if(std::make_reverse_iterator(firstFormat), writes.rend(),
                   [](const auto& w) { return IsDataLine(std::string(w.begin(), w.end())); });
  EXPECT_LT(std::distance(writes.rbegin(), lastIdentify), std::distance(writes.rbegin(), lastData));
  std::vector<std::uint16_t> expected;
  for (int b = kFormatBlocks - 1; b >= 0; --b) expected.push_back(static_cast<std::uint16_t>(b));
  EXPECT_EQ(rig.Logger().FormattedBlocks(), expected);
  EXPECT_EQ(rig.Logger().ClosingFrames(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTest,
    ::testing::Values(FormatCase{"NotAsked", false, kClassTravik, kDone, false},
                      FormatCase{"Asked", true, kClassTravik, kDone, true},
                      FormatCase{"AskedButWrongFirmwareAfterRestart", true, kClassBLFixedUpdate,
                                 Outcome{Notify::kError, Err::kNotSuccessful}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
