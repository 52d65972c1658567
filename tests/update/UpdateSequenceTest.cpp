// The update sequence of TTravikCommThread against the simulated logger, in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uCommThread.h"
#include "link/uGlobals.h"
#include "tests/support/GlobalsTest.h"
#include "tests/update/SequenceRig.h"
#include "update/uTravikCommThread.h"

namespace {

using Bytes = SequenceRig::Bytes;
using Note = SequenceRig::Note;
using Notes = std::vector<Note>;

// Eight zero bytes, as long as a command frame but not one: Frame sets the top bit of its first
// byte. A complete run writes it twice before the first identify frame.
const Bytes kWake(8, 0);
const Bytes kIdentify = Frame(1);
// G1 and G2 stand in this order here and in kClosing, but the other way round in FormatBlock.
// Swapping them changes the CRC-8 as well, so the comparison with the worker's writes would fail.
const Bytes kEnterBootLoader = Frame(2, 0x81, 0, G1, G2, 0, 0);
const Bytes kFormatBegin = Frame(10, 1);
const Bytes kFormatStatus = Frame(10, 3);
const Bytes kFormatEnd = Frame(10, 2);
const Bytes kClosing = Frame(5, 2, 0, G1, G2, 0, 0);
// The request records carry one data byte and end in the two's complement of the byte sum: here 01
// + 00 + 00 + 05 + 20 = 26 hex, so the check byte is DA. A changed digit needs a new check byte.
const std::string kInfoRequest = ":0100000520DA";
const std::string kStart = ":0100000531C9";
const std::string kFinish = ":0100000533C7";
const std::string kEnd = ":00000001FF";

constexpr std::uint16_t kTravik = 26151;
// A class that differs from kTravik. The cases give it to the logger or to the image header to
// force a mismatch.
constexpr std::uint16_t kOtherModel = 26122;

// The block number goes out low byte first: block 1023 is 0x03FF and gives the parameters 0xFF,
// 0x03. MemoryFormatAfterTheUpdate checks this against a frame spelled out by hand, so the
// expected frames do not rest on this helper alone.
Bytes FormatBlock(int b) {
  return Frame(10, 6, 0, static_cast<std::uint8_t>(b & 0xFF), static_cast<std::uint8_t>(b >> 8), G2,
               G1);
}

// A small image for the default logger (platform 16, print 18, BL3 version 0, class 26151): two
// data records around the vector-table block, and two records that are not programmed.
const std::string kRecA = DataLine(0x0400, 0x10);
// Stands second in the image on purpose: the worker has to hold it back and send it after kRecB,
// which would not show if it were the last record already.
const std::string kVector = DataLine(0x03DF, 0x20);
// Record type 4 with two data bytes. It is not programmed but still takes up a line index, so it
// counts in progress and in the line numbers of error notifications.
const std::string kExtended = RecordLine(0x0000, 4, {0x00, 0x01});
// A data record by its type, but with 16 data bytes instead of 64, so it is the length that makes
// the programming pass skip it.
const std::string kShort = RecordLine(0x0402, 0, std::vector<std::uint8_t>(16, 0x5A));
const std::string kRecB = DataLine(0x0401, 0x30);
// Copies the strings above during static initialisation, which follows the order of definition
// within a file. The list must therefore stay below the records and kEnd.
const std::vector<std::string> kSmallImage = {kRecA, kVector, kExtended, kShort, kRecB, kEnd};
constexpr int kSmallLineCount = 5;

// Matches the default logger in the compared fields, so a run with this header gets past the image
// selection. The selection cases change one or two fields of it to see what breaks the match.
TBl3FileHeader SmallHeader() {
  TBl3FileHeader h;
  h.orv_class = kTravik;
  h.orv_verH = 1;
  h.orv_verL = 7;
  h.orv_platform = 16;
  h.orv_print = 18;
  h.orv_date = "02.03.2026 10:11:12";
  h.orv_bl = 3;
  h.orv_bl_ver = 0;
  return h;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF. Only the hex letters of a record change: ":00000001FF" becomes ":00000001ff".
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Writes() returns a new vector, so it is kept in a local: begin and end must come from the same
// object. The count covers every run since the rig's log was last cleared, and a write counts if
// it equals `bytes` as a whole.
int CountWrites(const SequenceRig& rig, const Bytes& bytes) {
  const auto writes = rig.Writes();
  return static_cast<int>(std::count(writes.begin(), writes.end(), bytes));
}

int CountLines(const SequenceRig& rig, const std::string& line) {
  return CountWrites(rig, Bytes(line.begin(), line.end()));
}

// Compares from the back. The size check comes first because std::equal would otherwise read past
// the start of `notes`. An empty tail matches anything, so cases with one must check the
// notifications themselves.
bool EndsWith(const Notes& notes, const Notes& tail) {
  return notes.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), notes.rbegin());
}

// Looks for a neighbouring pair whose first value is greater than or equal to the second, so a
// repeated percentage fails too: 39, 59, 79 passes, 49, 49 does not. An empty list passes, which
// is why callers assert that there is progress first.
bool StrictlyRising(const std::vector<int>& values) {
  return std::adjacent_find(values.begin(), values.end(), std::greater_equal<>()) == values.end();
}

// Needed beside the rig's IndexOfWrite because the identify frame is written three times in a
// complete run and the last one follows the restart. The size is cast to int before the
// subtraction, so an empty log starts at -1 and skips the loop.
int LastIndexOfWrite(const SequenceRig& rig, const Bytes& bytes) {
  const auto& log = rig.Log();
  for (int i = static_cast<int>(log.size()) - 1; i >= 0; --i) {
    if (log[i].eKind == SequenceRig::Event::Kind::kWrite && log[i].bytes == bytes) return i;
  }
  return -1;
}

// Finds the first pause of exactly `ms`, so it suits lengths that occur once in the run, such as 1
// or 500, and not the two wake pauses of 100. The result -1 lies below every log position, so an
// upper bound alone would accept a missing pause.
int IndexOfPause(const SequenceRig& rig, int ms) {
  const auto& log = rig.Log();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].eKind == SequenceRig::Event::Kind::kPause && log[i].iMs == ms) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Image indexes as notification 27 and iSelectedImage carry them: 0 is the image in the file
// store, 1 the embedded one.
constexpr int kUpdateFile = 0;
constexpr int kEmbeddedImage = 1;

// The notifications of a complete update of the default logger, progress left out; `image` is the
// one chosen (notification 27).
Notes CompleteUpdateNotes(int image) {
  return {{20, kTravik}, {21, 0},     {20, kClassBL3}, {21, 0}, {22, 16}, {23, 18},     {24, 0},
          {25, kTravik}, {27, image}, {26, 0},         {40, 0}, {40, 1},  {20, kTravik}};
}

class UpdateSequence : public TGlobalsTest {
 protected:
  // Puts `header` and `lines` into the store as image 0, as loading an update file leaves them.
  // Put there directly: the loader refuses a data record of another length than 64 bytes, which
  // the programming pass must still skip should an image hold one.
  void LoadImage(const TBl3FileHeader& h, const std::vector<std::string>& lines) {
    FileImageHeader = h;
    FileImageLines = lines;
    // Index 0 limits the next run's search to this image, even if an embedded one would fit. A
    // search without a match leaves -1 here, and the run after that looks at the embedded images.
    iSelectedImage = 0;
  }

  void LoadSmallImage() { LoadImage(SmallHeader(), kSmallImage); }
};

// No image is loaded, so the run takes the embedded one. The log is checked in layers:
// notifications, progress, protocol writes, data records, then the positions of notifications and
// pauses among the writes.
TEST_F(UpdateSequence, CompleteUpdateOfEmbeddedImage) {
  SequenceRig rig;
  EXPECT_EQ(rig.Run(), Note(0, 0));

  EXPECT_EQ(rig.Notes(), CompleteUpdateNotes(kEmbeddedImage));
  const auto progress = rig.Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(StrictlyRising(progress));
  // The last of 502 lines has index 501: 501 * 100 / 502 is 99 in whole numbers, and less one that
  // is 98.
  EXPECT_EQ(progress.back(), 98);

  // Everything but the data records, in order.
  std::vector<Bytes> protocol;
  // Data records are told apart by their 139 characters. The end record has 11, so it would turn
  // up in this list if it were sent; the comparison below thus also proves that it stays in the
  // worker.
  for (const Bytes& w : rig.Writes()) {
    if (w.size() != kDataLineChars) protocol.push_back(w);
  }
  auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  EXPECT_EQ(protocol, (std::vector<Bytes>{kWake, kWake, kIdentify, kEnterBootLoader, kIdentify,
                                          bytes(kInfoRequest), bytes(":01006005306A"),
                                          bytes(kStart), bytes(kFinish), kIdentify}));

  // 502 records, the vector-table block (line 32) last.
  const auto image = EmbeddedDataLines();
  // Must be an assertion that stops the test, because the lines below index the image up to 501.
  ASSERT_EQ(image.size(), 502u);
  // Skips the colon and the two digits of the byte count; the next four digits are the address.
  ASSERT_EQ(image[32].substr(3, 4), "03DF");
  std::vector<std::string> expected = image;
  expected.erase(expected.begin() + 32);
  expected.push_back(image[32]);
  EXPECT_EQ(rig.DataLines(), expected);
  EXPECT_GT(rig.IndexOfNote({40, 0}), rig.IndexOfWrite(image[31]));
  EXPECT_LT(rig.IndexOfNote({40, 0}), rig.IndexOfWrite(image[33]));
  EXPECT_GT(rig.IndexOfNote({40, 1}), rig.IndexOfWrite(image[501]));
  EXPECT_LT(rig.IndexOfNote({40, 1}), rig.IndexOfWrite(image[32]));

  // Wake pauses, boot-loader entry, before and after the finish record.
  EXPECT_EQ(rig.Pauses(), (std::vector<int>{100, 100, 1, 500, 2000}));
  EXPECT_GT(IndexOfPause(rig, 1), rig.IndexOfWrite(kEnterBootLoader));
  EXPECT_LT(IndexOfPause(rig, 1), LastIndexOfWrite(rig, kIdentify));
  EXPECT_GT(IndexOfPause(rig, 500), rig.IndexOfWrite(image[32]));
  EXPECT_LT(IndexOfPause(rig, 500), rig.IndexOfWrite(kFinish));
  EXPECT_GT(IndexOfPause(rig, 2000), rig.IndexOfWrite(kFinish));
  // The identify frame after the restart must wait for the long pause, so its last occurrence is
  // the one compared, not the first.
  EXPECT_LT(IndexOfPause(rig, 2000), LastIndexOfWrite(rig, kIdentify));

  // The logger lists its blocks by address, not by arrival, so the held block is back at its place
  // in the image.
  EXPECT_EQ(rig.Logger().ImageLines(), image);
  EXPECT_EQ(iSelectedImage, 1);
}

// `info` must hold four entries in the order 22, 23, 24, 25, because the test takes the platform,
// print and class for the image header from positions 0, 1 and 3.
struct BootLoaderCase {
  const char* name;
  std::uint16_t wBootClass;
  std::uint16_t wPlatform;
  std::uint16_t wInfo;
  std::vector<std::string> requests;  // every request record, in order
  Notes info;                         // notifications 22 to 25
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it, a failure message would show the struct's raw bytes instead of the case
// name.
void PrintTo(const BootLoaderCase& c, std::ostream* os) {
  *os << c.name;
}

class BootLoaderClasses : public UpdateSequence,
                          public testing::WithParamInterface<BootLoaderCase> {};

// The header is built from the expected notifications, so the image is chosen and the run gets as
// far as the finish request. The boot-loader fields of the header stay as SmallHeader sets them.
TEST_P(BootLoaderClasses, RequestsAndSubCodesFollowTheClass) {
  const BootLoaderCase& c = GetParam();
  TSimSettings settings;
  settings.wBootClass = c.wBootClass;
  settings.wPlatform = c.wPlatform;
  settings.wInfo = c.wInfo;
  TBl3FileHeader header = SmallHeader();
  header.orv_platform = static_cast<std::uint16_t>(c.info[0].second);
  header.orv_print = static_cast<std::uint16_t>(c.info[1].second);
  header.orv_class = static_cast<std::uint16_t>(c.info[3].second);
  // The restarted logger has to report the class of the image, otherwise the run would end with
  // (10, 45) as in OtherClassAfterRestart.
  settings.wRestartClass = header.orv_class;
  LoadImage(header, kSmallImage);

  SequenceRig rig(settings);
  EXPECT_EQ(rig.Run(), Note(0, 0));

  std::vector<std::string> requests;
  for (const std::string& line : rig.Lines()) {
    // A record with one data byte has 13 characters: the colon and two digits each for count,
    // address high, address low, type, data and check byte. Data records have 139, so they drop
    // out.
    if (line.size() == 13) requests.push_back(line);
  }
  EXPECT_EQ(requests, c.requests);
  Notes info;
  for (const Note& n : rig.Notes()) {
    if (n.first >= 22 && n.first <= 25) info.push_back(n);
  }
  EXPECT_EQ(info, c.info);
  EXPECT_EQ(rig.DataLines(), (std::vector<std::string>{kRecA, kRecB, kVector}));
}

// The address in the class request depends on boot loader and platform: BL2 with platform 16 asks
// at 0x1800, BL3 at 0x0060 and with platform 8 at 0x0064, and platform 0 gives 0x0000. The BL row
// sends neither an info nor a class request: its notifications are fixed values, although the
// logger is set to platform 16 and info 0x1234.
INSTANTIATE_TEST_SUITE_P(
    All, BootLoaderClasses,
    testing::Values(BootLoaderCase{"BL",
                                   kClassBL,
                                   16,
                                   0x1234,
                                   {":0100000511E9", ":0100000513E7"},
                                   {{22, 0}, {23, 0}, {24, 0}, {25, kClassBLFixedUpdate}}},
                    BootLoaderCase{"BL2",
                                   kClassBL2,
                                   16,
                                   0x1234,
                                   {kInfoRequest, ":0118000530B2", kStart, kFinish},
                                   {{22, 16}, {23, 18}, {24, 0x1234}, {25, kTravik}}},
                    BootLoaderCase{"BL3",
                                   kClassBL3,
                                   16,
                                   0,
                                   {kInfoRequest, ":01006005306A", kStart, kFinish},
                                   {{22, 16}, {23, 18}, {24, 0}, {25, kTravik}}},
                    BootLoaderCase{"BL3Platform8",
                                   kClassBL3,
                                   8,
                                   0,
                                   {kInfoRequest, ":010064053066", kStart, kFinish},
                                   {{22, 8}, {23, 18}, {24, 0}, {25, kTravik}}},
                    BootLoaderCase{"BL2PlatformWithoutRegion0",
                                   kClassBL2,
                                   0,
                                   0,
                                   {kInfoRequest, ":0100000530CA", kStart, kFinish},
                                   {{22, 0}, {23, 18}, {24, 0}, {25, kTravik}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty `logger`, `flags` or `check` is skipped. `cmd` is the argument of Run and comes back as
// the value of notification 13 when the tries run out. `bSmallImage` false leaves the choice to
// the embedded image.
struct ErrorCase {
  const char* name;
  std::function<void(TSimSettings&)> logger;
  std::function<void()> flags;
  bool bSmallImage;
  std::int32_t cmd;
  Note final;
  Notes tail;  // the last notifications before the final one, progress left out
  std::function<void(const SequenceRig&)> check;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class Errors : public UpdateSequence, public testing::WithParamInterface<ErrorCase> {};

// The settings must be complete before the rig is built, since it receives them in its
// constructor; the flags are globals and must be set before Run.
TEST_P(Errors, EndTheRunAtTheirPlace) {
  const ErrorCase& c = GetParam();
  TSimSettings settings;
  if (c.logger) c.logger(settings);
  if (c.flags) c.flags();
  if (c.bSmallImage) LoadSmallImage();
  SequenceRig rig(settings);
  EXPECT_EQ(rig.Run(c.cmd), c.final);
  EXPECT_TRUE(EndsWith(rig.Notes(), c.tail)) << testing::PrintToString(rig.Notes());
  if (c.check) c.check(rig);
}

// An info answer spoiled with kChecksum is asked for five times in all, one spoiled with kColon
// just once; both end in (10, 46). Notification 27 is posted even when the image then does not
// fit, so (27, 1) also precedes error 47.
INSTANTIATE_TEST_SUITE_P(
    All, Errors,
    testing::Values(
        ErrorCase{"OtherModelIsRefused",
                  [](TSimSettings& s) { s.wFirmwareClass = kOtherModel; },
                  nullptr,
                  false,
                  0,
                  {10, 40},
                  {{20, kOtherModel}, {21, 0}},
                  [](const SequenceRig& rig) { EXPECT_EQ(CountWrites(rig, kEnterBootLoader), 0); }},
        ErrorCase{"NoBootLoaderOnSecondPass",
                  [](TSimSettings& s) { s.wFirmwareClass = kOtherModel; },
                  [] { bCheckTargetModel = false; },
                  false,
                  0,
                  {10, 40},
                  {{20, kOtherModel}, {21, 0}, {20, kOtherModel}, {21, 0}},
                  [](const SequenceRig& rig) {
                    // With the model check off, the first answer no longer stops the run and the
                    // boot loader is requested. The second identify brings the same foreign class
                    // again, and this time the run ends, so there is no second request.
                    EXPECT_EQ(CountWrites(rig, kEnterBootLoader), 1);
                    EXPECT_EQ(CountWrites(rig, kIdentify), 2);
                  }},
        ErrorCase{"IdentifyRefused",
                  [](TSimSettings& s) { s.iRefuseCommand = 1; },
                  nullptr,
                  false,
                  0,
                  {10, 41},
                  {},
                  [](const SequenceRig& rig) {
                    // The empty tail of this case matches any list, so the absence of
                    // notifications is checked here.
                    EXPECT_TRUE(rig.Notes().empty());
                    // A refusal ends the run at once, unlike silence, after which the identify
                    // frame is repeated.
                    EXPECT_EQ(CountWrites(rig, kIdentify), 1);
                  }},
        ErrorCase{"EchoOfRecordDiffers",
                  [](TSimSettings& s) { s.iCorruptEchoRecord = 1; },
                  nullptr,
                  true,
                  0,
                  {10, 44},
                  {{40, 0}, {11, 4}},
                  [](const SequenceRig& rig) {
                    EXPECT_EQ(rig.DataLines(), (std::vector<std::string>{kRecA, kRecB}));
                    EXPECT_EQ(CountLines(rig, kFinish), 0);
                  }},
        ErrorCase{"EchoOfVectorTableDiffers",
                  [](TSimSettings& s) { s.iCorruptEchoRecord = 2; },
                  nullptr,
                  true,
                  0,
                  {10, 44},
                  {{40, 0}, {40, 1}, {11, kSmallLineCount}},
                  [](const SequenceRig& rig) { EXPECT_EQ(CountLines(rig, kFinish), 0); }},
        ErrorCase{"OtherClassAfterRestart",
                  [](TSimSettings& s) { s.wRestartClass = kOtherModel; },
                  nullptr,
                  true,
                  0,
                  {10, 45},
                  {{40, 1}, {20, kOtherModel}},
                  nullptr},
        ErrorCase{"InfoAnswerFailsItsCheck",
                  [](TSimSettings& s) { s.eGarbageInfo = TGarbageInfo::kChecksum; },
                  nullptr,
                  false,
                  0,
                  {10, 46},
                  {{20, kClassBL3}, {21, 0}},
                  [](const SequenceRig& rig) { EXPECT_EQ(CountLines(rig, kInfoRequest), 5); }},
        ErrorCase{"InfoAnswerIsNoRecord",
                  [](TSimSettings& s) { s.eGarbageInfo = TGarbageInfo::kColon; },
                  nullptr,
                  false,
                  0,
                  {10, 46},
                  {{20, kClassBL3}, {21, 0}},
                  [](const SequenceRig& rig) { EXPECT_EQ(CountLines(rig, kInfoRequest), 1); }},
        ErrorCase{"NoImageForThePrint",
                  [](TSimSettings& s) { s.wPrint = 17; },
                  nullptr,
                  false,
                  0,
                  {10, 47},
                  {{23, 17}, {24, 0}, {25, kTravik}, {27, 1}},
                  [](const SequenceRig&) { EXPECT_EQ(iSelectedImage, -1); }},
        ErrorCase{"ReadInfoOnlyWithoutImage",
                  [](TSimSettings& s) { s.wPrint = 17; },
                  [] { bReadInfoOnly = true; },
                  false,
                  0,
                  {10, 47},
                  {{27, 1}},
                  nullptr},
        ErrorCase{"ReadInfoOnly",
                  nullptr,
                  [] { bReadInfoOnly = true; },
                  false,
                  0,
                  {10, 70},
                  {{20, kClassBL3}, {21, 0}, {22, 16}, {23, 18}, {24, 0}, {25, kTravik}, {27, 1}},
                  [](const SequenceRig& rig) {
                    // The choice outlasts a run that only reads, so the global holds the matching
                    // image although nothing was programmed.
                    EXPECT_EQ(iSelectedImage, 1);
                    EXPECT_EQ(CountLines(rig, kStart), 0);
                    EXPECT_TRUE(rig.DataLines().empty());
                  }},
        ErrorCase{"TriesRunOut",
                  [](TSimSettings& s) { s.bNeverAnswer = true; },
                  nullptr,
                  false,
                  7,
                  {13, 7},
                  {},
                  [](const SequenceRig& rig) {
                    EXPECT_TRUE(rig.Notes().empty());
                    // The frame goes out five times in all, the first try included, before
                    // notification 13 ends the run.
                    EXPECT_EQ(CountWrites(rig, kIdentify), 5);
                  }},
        ErrorCase{"FormatBlockNeverDone",
                  [](TSimSettings& s) { s.bNeverFinishFormat = true; },
                  [] { bFormatAfterUpdate = true; },
                  true,
                  0,
                  {10, 60},
                  {{20, kTravik}, {31, 0}},
                  [](const SequenceRig& rig) {
                    // The block is polled 20 times with a pause of 100 ms for each poll, so the
                    // run gives up after two seconds on the engine's clock.
                    EXPECT_EQ(CountWrites(rig, kFormatStatus), 20);
                    // Blocks are formatted from the highest number down. The run is stuck at the
                    // first, 1023, and must not go on to 1022.
                    EXPECT_EQ(CountWrites(rig, FormatBlock(1023)), 1);
                    EXPECT_EQ(CountWrites(rig, FormatBlock(1022)), 0);
                    const auto pauses = rig.Pauses();
                    // Guards the iterator arithmetic below: end() - 20 is undefined for a shorter
                    // list.
                    ASSERT_GE(pauses.size(), 20u);
                    EXPECT_EQ(std::vector<int>(pauses.end() - 20, pauses.end()),
                              std::vector<int>(20, 100));
                    ASSERT_FALSE(rig.Progress().empty());
                    // Formatting starts at half of the progress, 50 less one, and no block was
                    // finished to move it on.
                    EXPECT_EQ(rig.Progress().back(), 49);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// `final.second` also decides how far the run may get: 42 is found before the start request, 43
// during programming.
struct ImageFaultCase {
  const char* name;
  std::vector<std::string> lines;
  Note final;
  Notes tail;
  std::vector<std::string> sent;  // data records programmed before the end
};

void PrintTo(const ImageFaultCase& c, std::ostream* os) {
  *os << c.name;
}

class ImageFaults : public UpdateSequence, public testing::WithParamInterface<ImageFaultCase> {};

TEST_P(ImageFaults, EndTheRunBeforeTheFinish) {
  const ImageFaultCase& c = GetParam();
  LoadImage(SmallHeader(), c.lines);
  SequenceRig rig;
  EXPECT_EQ(rig.Run(), c.final);
  EXPECT_TRUE(EndsWith(rig.Notes(), c.tail)) << testing::PrintToString(rig.Notes());
  EXPECT_EQ(rig.DataLines(), c.sent);
  EXPECT_EQ(CountLines(rig, kFinish), 0);
  // The end line is checked before the logger is told that programming starts.
  EXPECT_EQ(CountLines(rig, kStart), c.final.second == 42 ? 0 : 1);
}

// The last line must equal the end record exactly, and a record has to stand before it; a blank
// line, a trailing space or lower-case digits give 42. In the last case the bad record has index
// 2, hence (12, 2): the two before it were sent, the one after it was not. Its data starts at
// 0xA0, so lowering the case really changes it.
INSTANTIATE_TEST_SUITE_P(
    All, ImageFaults,
    testing::Values(
        ImageFaultCase{"EndRecordAlone", {kEnd}, {10, 42}, {{25, kTravik}, {27, 0}}, {}},
        ImageFaultCase{"NoLineAtAll", {}, {10, 42}, {{27, 0}}, {}},
        ImageFaultCase{"LowerCaseEndRecord", {kRecA, Lower(kEnd)}, {10, 42}, {{27, 0}}, {}},
        ImageFaultCase{"CharacterAfterEndRecord", {kRecA, kEnd + " "}, {10, 42}, {{27, 0}}, {}},
        ImageFaultCase{"BlankLineAfterEndRecord", {kRecA, kEnd, ""}, {10, 42}, {{27, 0}}, {}},
        ImageFaultCase{"LowerCaseRecord",
                       {kRecA, kRecB, Lower(DataLine(0x0402, 0xA0)), DataLine(0x0403, 0), kEnd},
                       {10, 43},
                       {{26, 0}, {12, 2}},
                       {kRecA, kRecB}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateSequence, UpdateFileIsTheOnlyCandidate) {
  LoadSmallImage();
  SequenceRig rig;  // would take the embedded image as well
  EXPECT_EQ(rig.Run(), Note(0, 0));
  EXPECT_EQ(rig.Notes(), CompleteUpdateNotes(kUpdateFile));
  // Progress of every line but the held one (total 5), the skipped records included.
  EXPECT_EQ(rig.Progress(), (std::vector<int>{39, 59, 79}));
  EXPECT_EQ(rig.DataLines(), (std::vector<std::string>{kRecA, kRecB, kVector}));
  // Sorted by address: 0x03DF comes before 0x0400 and 0x0401, although it was sent last.
  EXPECT_EQ(rig.Logger().ImageLines(), (std::vector<std::string>{kVector, kRecA, kRecB}));
  EXPECT_EQ(iSelectedImage, 0);
}

// Without a block at 0x03DF nothing is held back: the records go out in the order of the image,
// neither notification 40 is posted and the update still completes.
TEST_F(UpdateSequence, ImageWithoutVectorTableBlock) {
  const std::string recC = DataLine(0x0148, 0x40);
  LoadImage(SmallHeader(), {recC, kRecA, kEnd});
  SequenceRig rig;
  EXPECT_EQ(rig.Run(), Note(0, 0));
  EXPECT_EQ(rig.DataLines(), (std::vector<std::string>{recC, kRecA}));
  EXPECT_EQ(rig.IndexOfNote({40, 0}), -1);
  EXPECT_EQ(rig.IndexOfNote({40, 1}), -1);
}

// There is one place for a held block, and a later one replaces the earlier. Hence 40 with 0 comes
// twice, 40 with 1 once, and kVector is not sent at all.
TEST_F(UpdateSequence, OfTwoVectorTableBlocksTheLaterIsSent) {
  const std::string vector2 = DataLine(0x03DF, 0x77);
  LoadImage(SmallHeader(), {kVector, kRecA, vector2, kEnd});
  SequenceRig rig;
  EXPECT_EQ(rig.Run(), Note(0, 0));
  EXPECT_EQ(rig.DataLines(), (std::vector<std::string>{kRecA, vector2}));
  const auto notes = rig.Notes();
  EXPECT_EQ(std::count(notes.begin(), notes.end(), Note(40, 0)), 2);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), Note(40, 1)), 1);
}

struct CancelCase {
  const char* name;
  Note trigger;
  bool bFormat;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.name;
}

class Cancel : public UpdateSequence, public testing::WithParamInterface<CancelCase> {};

// The flag is set from inside the notification, on the worker's own thread, so the point of
// cancelling is exact. From the trigger on, the log may still hold pauses or notifications but no
// write.
TEST_P(Cancel, StopsBeforeTheNextExchange) {
  const CancelCase& c = GetParam();
  bFormatAfterUpdate = c.bFormat;
  LoadSmallImage();
  SequenceRig rig;
  rig.onNote = [&](int code, int value) {
    if (Note(code, value) == c.trigger) bCancel = true;
  };
  EXPECT_EQ(rig.Run(), Note(10, 20));
  const int at = rig.IndexOfNote(c.trigger);
  // Must stop the test: with -1 the range below would start before the beginning of the log.
  ASSERT_GE(at, 0);
  const auto& log = rig.Log();
  EXPECT_TRUE(std::none_of(log.begin() + at, log.end(), [](const SequenceRig::Event& e) {
    return e.eKind == SequenceRig::Event::Kind::kWrite;
  }));
}

// (31, 0) and (1, 60) occur only with formatting switched on. With it, the programming pass of
// this image reports 19, 29 and 39, so 60 can come from the formatting half alone.
INSTANTIATE_TEST_SUITE_P(All, Cancel,
                         testing::Values(CancelCase{"AtIdentify", {20, kTravik}, false},
                                         CancelCase{"AfterLoggerInfo", {25, kTravik}, false},
                                         CancelCase{"AtProgrammingStart", {26, 0}, false},
                                         CancelCase{"WhileProgramming", {40, 0}, false},
                                         CancelCase{"BeforeVectorTable", {40, 1}, false},
                                         CancelCase{"AtFormat", {31, 0}, true},
                                         CancelCase{"WhileFormatting", {1, 60}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SelectionCase {
  const char* name;
  std::function<void(TSimSettings&)> logger;
  std::function<void()> flags;
  std::function<void(TBl3FileHeader&)> image;
  int error;  // 70: chosen (read info only); 47: not chosen
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << c.name;
}

class Selection : public UpdateSequence, public testing::WithParamInterface<SelectionCase> {};

// Reading only ends the run right after the selection, so 70 means a match and 47 none. The
// default logger would also fit the embedded image; 47 therefore shows as well that the search
// does not fall back to it.
TEST_P(Selection, ComparesTheHeaderWithTheLogger) {
  const SelectionCase& c = GetParam();
  TSimSettings settings;
  if (c.logger) c.logger(settings);
  // Set before the case's flags, which switch off single checks and leave this one alone.
  bReadInfoOnly = true;
  if (c.flags) c.flags();
  TBl3FileHeader header = SmallHeader();
  if (c.image) c.image(header);
  LoadImage(header, kSmallImage);
  SequenceRig rig(settings);
  EXPECT_EQ(rig.Run(), Note(10, c.error));
  EXPECT_EQ(iSelectedImage, c.error == 70 ? 0 : -1);
}

// Class and platform each have a flag that turns the comparison off; the print is compared even
// with both off. A BL3 logger accepts images of boot-loader kind 2 and 3 but not 4. Codes the tool
// does not know become kUnknownCode, and that matches a header holding the same value.
INSTANTIATE_TEST_SUITE_P(
    All, Selection,
    testing::Values(
        SelectionCase{"AllFieldsMatch", nullptr, nullptr, nullptr, 70},
        SelectionCase{"ClassDiffers", nullptr, nullptr,
                      [](TBl3FileHeader& h) { h.orv_class = kOtherModel; }, 47},
        SelectionCase{"ClassDiffersUnchecked", nullptr, [] { bCheckClass = false; },
                      [](TBl3FileHeader& h) { h.orv_class = kOtherModel; }, 70},
        SelectionCase{"PlatformDiffers", nullptr, nullptr,
                      [](TBl3FileHeader& h) { h.orv_platform = 17; }, 47},
        SelectionCase{"PlatformDiffersUnchecked", nullptr, [] { bCheckPlatform = false; },
                      [](TBl3FileHeader& h) { h.orv_platform = 17; }, 70},
        SelectionCase{"PrintDiffersWithChecksOff", nullptr,
                      [] {
                        bCheckClass = false;
                        bCheckPlatform = false;
                      },
                      [](TBl3FileHeader& h) { h.orv_print = 17; }, 47},
        SelectionCase{"BootVersionMinorDiffers", [](TSimSettings& s) { s.wBootVersion = 0x0001; },
                      nullptr, nullptr, 47},
        SelectionCase{"BootVersionMajorDiffers", [](TSimSettings& s) { s.wBootVersion = 0x0100; },
                      nullptr, nullptr, 47},
        SelectionCase{"BootVersionMatches", [](TSimSettings& s) { s.wBootVersion = 0x0102; },
                      nullptr, [](TBl3FileHeader& h) { h.orv_bl_ver = 0x0102; }, 70},
        SelectionCase{"BootLoaderKind2", nullptr, nullptr, [](TBl3FileHeader& h) { h.orv_bl = 2; },
                      70},
        SelectionCase{"BootLoaderKind4", nullptr, nullptr, [](TBl3FileHeader& h) { h.orv_bl = 4; },
                      47},
        SelectionCase{"UnknownPlatformMatchesUnknown", [](TSimSettings& s) { s.wPlatform = 99; },
                      nullptr,
                      [](TBl3FileHeader& h) {
                        // Both fields are needed: for an unknown platform no class is requested,
                        // so the class is unknown too. With the platform alone the next case ends
                        // in 47.
                        h.orv_platform = kUnknownCode;
                        h.orv_class = kUnknownCode;
                      },
                      70},
        SelectionCase{"UnknownPlatformMatchesNoKnownClass",
                      [](TSimSettings& s) { s.wPlatform = 99; }, nullptr,
                      [](TBl3FileHeader& h) { h.orv_platform = kUnknownCode; }, 47},
        SelectionCase{"UnknownPrintMatchesUnknown", [](TSimSettings& s) { s.wPrint = 999; },
                      nullptr, [](TBl3FileHeader& h) { h.orv_print = kUnknownCode; }, 70},
        SelectionCase{"UnknownUpdateClassMatchesUnknown",
                      [](TSimSettings& s) { s.wUpdateClass = 4242; }, nullptr,
                      [](TBl3FileHeader& h) { h.orv_class = kUnknownCode; }, 70}),
    [](const auto& info) { return std::string(info.param.name); });

// The address of the class request depends on the platform, so with an unknown one the info
// request stays the only line. The run still goes on to the selection, which then finds nothing.
TEST_F(UpdateSequence, UnknownPlatformSendsNoClassRequest) {
  TSimSettings settings;
  settings.wPlatform = 99;
  bReadInfoOnly = true;
  SequenceRig rig(settings);
  EXPECT_EQ(rig.Run(), Note(10, 47));
  EXPECT_EQ(rig.Lines(), std::vector<std::string>{kInfoRequest});
  EXPECT_TRUE(
      EndsWith(rig.Notes(), {{22, kUnknownCode}, {23, 18}, {24, 0}, {25, kUnknownCode}, {27, 1}}));
}

// Both runs use one rig and Run keeps the log, so the counts cover the two together: two searches
// of image 0 and none of the embedded one. A failed programming pass must leave iSelectedImage at
// 0 for this.
TEST_F(UpdateSequence, RepeatAfterEchoErrorSearchesTheFileImageAgain) {
  LoadSmallImage();
  TSimSettings settings;
  settings.iCorruptEchoRecord = 0;  // once
  SequenceRig rig(settings);
  EXPECT_EQ(rig.Run(), Note(10, 44));
  EXPECT_EQ(iSelectedImage, 0);
  EXPECT_EQ(rig.Run(), Note(0, 0));
  const auto notes = rig.Notes();
  EXPECT_EQ(std::count(notes.begin(), notes.end(), Note(27, 0)), 2);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), Note(27, 1)), 0);
  EXPECT_EQ(rig.Logger().ImageLines(), (std::vector<std::string>{kVector, kRecA, kRecB}));
}

// The logger stays silent, so the run ends before the selection and must leave the index as
// LoadImage set it; a retry then still uses the file.
TEST_F(UpdateSequence, RunEndingBeforeSelectionKeepsThePreparedImage) {
  LoadSmallImage();
  TSimSettings settings;
  settings.bNeverAnswer = true;
  SequenceRig rig(settings);
  EXPECT_EQ(rig.Run(), Note(13, 0));
  EXPECT_EQ(iSelectedImage, 0);
}

// The index is a global, so the -1 left by the first run reaches the second through a new rig and
// opens the search to the embedded images.
TEST_F(UpdateSequence, AfterNoMatchTheNextRunSearchesTheEmbeddedImages) {
  TBl3FileHeader header = SmallHeader();
  header.orv_print = 17;
  LoadImage(header, kSmallImage);
  SequenceRig first;
  EXPECT_EQ(first.Run(), Note(10, 47));
  EXPECT_EQ(iSelectedImage, -1);
  bReadInfoOnly = true;
  SequenceRig second;
  EXPECT_EQ(second.Run(), Note(10, 70));
  EXPECT_TRUE(EndsWith(second.Notes(), {{27, 1}}));
  EXPECT_EQ(iSelectedImage, 1);
}

TEST_F(UpdateSequence, MemoryFormatAfterTheUpdate) {
  bFormatAfterUpdate = true;
  LoadSmallImage();
  SequenceRig rig;
  EXPECT_EQ(rig.Run(), Note(0, 0));

  EXPECT_TRUE(EndsWith(rig.Notes(), {{40, 1}, {20, kTravik}, {31, 0}}));
  // The pass fills the first half of the progress (total 2n), the blocks the second.
  const int at = rig.IndexOfNote({31, 0});
  std::vector<int> pass, format;
  for (int i = 0; i < static_cast<int>(rig.Log().size()); ++i) {
    const auto& e = rig.Log()[i];
    if (e.eKind == SequenceRig::Event::Kind::kNote && e.note.first == 1) {
      (i < at ? pass : format).push_back(e.note.second);
    }
  }
  EXPECT_EQ(pass, (std::vector<int>{19, 29, 39}));
  ASSERT_FALSE(format.empty());
  EXPECT_EQ(format.front(), 49);
  EXPECT_EQ(format.back(), 99);
  EXPECT_TRUE(StrictlyRising(format));

  // The expected order runs from 1023 down to 0, so block 0 is formatted last.
  std::vector<std::uint16_t> blocks(1024);
  for (int i = 0; i < 1024; ++i) blocks[i] = static_cast<std::uint16_t>(1023 - i);
  EXPECT_EQ(rig.Logger().FormattedBlocks(), blocks);
  EXPECT_EQ(rig.Logger().ClosingFrames(), 1);

  // From the begin frame on: begin, then each block with its status poll, end, closing frame.
  const auto writes = rig.Writes();
  // The iterator points into the local copy `writes` and serves as the start of the comparison
  // below, which therefore also fails on any extra write after the closing frame.
  const auto begin = std::find(writes.begin(), writes.end(), kFormatBegin);
  ASSERT_NE(begin, writes.end());
  std::vector<Bytes> expected{kFormatBegin};
  // One status poll per block, since the engine reports the block done at the first poll. With the
  // begin, end and closing frames that makes 2051 writes.
  for (int b = 1023; b >= 0; --b) {
    expected.push_back(FormatBlock(b));
    expected.push_back(kFormatStatus);
  }
  expected.push_back(kFormatEnd);
  expected.push_back(kClosing);
  EXPECT_EQ(std::vector<Bytes>(begin, writes.end()), expected);
  EXPECT_EQ(FormatBlock(1023), Frame(10, 6, 0, 0xFF, 0x03, 0x5A, 0xA5));

  EXPECT_EQ(rig.Pauses(), (std::vector<int>{100, 100, 1, 500, 2000, 10, 10, 2000}));
  // Nothing is written or posted after the last pause of 2000; the final notification is returned
  // by Run and not logged.
  EXPECT_EQ(rig.Log().back().eKind, SequenceRig::Event::Kind::kPause);
}

// The filter replaces the first two status answers, both for block 1023, with one that does not
// report it done. Each costs a pause of 100 and another poll, hence the two extra pauses between
// the tens and 1026 polls for 1024 blocks.
TEST_F(UpdateSequence, FormatPollsUntilTheBlockIsDone) {
  bFormatAfterUpdate = true;
  LoadSmallImage();
  SequenceRig rig;
  int notDone = 2;
  rig.answerFilter = [&](const Bytes& written, Bytes answer) {
    if (written == kFormatStatus && notDone > 0) {
      --notDone;
      return AnswerFrame(0x0A, 0x7F);
    }
    // Other answers, and status answers once the two are used up, pass through unchanged, so the
    // rest of the run is that of the real engine.
    return answer;
  };
  EXPECT_EQ(rig.Run(), Note(0, 0));
  EXPECT_EQ(rig.Pauses(), (std::vector<int>{100, 100, 1, 500, 2000, 10, 100, 100, 10, 2000}));
  EXPECT_EQ(CountWrites(rig, kFormatStatus), 1024 + 2);
}

}  // namespace
