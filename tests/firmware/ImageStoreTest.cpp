#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "tests/firmware/TravikHeader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sha256Sum.h"
#include "update/uFlash.h"

namespace {

namespace fs = std::filesystem;

// A data record of 64 bytes for block `block`, upper-case digits, checksum made right.
std::string DataRecord(int block) {
  std::vector<int> bytes{64, (block >> 8) & 0xFF, block & 0xFF, 0};
  for (int i = 0; i < 64; ++i) bytes.push_back((block + i) & 0xFF);
  int sum = 0;
  for (int b : bytes) sum += b;
  bytes.push_back((256 - sum % 256) % 256);
  std::string line = ":";
  for (int b : bytes) {
    line += "0123456789ABCDEF"[b >> 4];
    line += "0123456789ABCDEF"[b & 0x0F];
  }
  return line;
}

std::vector<std::string> DataRecords(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(DataRecord(0x400 + i));
  return lines;
}

const std::vector<std::string> kRecords = DataRecords(502);

// Every line is a record the codec accepts.
bool ParseOk(const std::vector<std::string>& lines) {
  return std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
    sHexLine = line;
    return ParseHexLine();
  });
}
const std::vector<std::string> kTwoRecords = DataRecords(2);

// Resets the store to its start state and gives each test a temporary folder of its own.
class ImageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    iSelectedImage = -1;
    FileImageHeader = {};
    FileImageLines.clear();
  }
  void TearDown() override {
    iSelectedImage = -1;
    FileImageHeader = {};
    FileImageLines.clear();
  }

  std::string WriteFile(const std::string& name, const std::vector<std::string>& lines,
                        const std::string& eol = "\n") {
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    for (const auto& line : lines) out << line << eol;
    return path.string();
  }

  TTempDir temp_;
  const fs::path& dir_ = temp_.Path();
};

// --- The accessor ---

TEST_F(ImageStoreTest, AccessorAnswersForExistingImagesOnly) {
  FileImageHeader = TravikHeader();
  FileImageHeader.orv_date = "file";
  FileImageLines = {DataRecord(0x400), kEndRecord};

  TBl3FileHeader unknown;
  unknown.orv_class = unknown.orv_platform = unknown.orv_print = kUnknownCode;
  const struct {
    int image, request, index;
    bool result;
    TBl3FileHeader header;
    int count;
    std::string line;
  } cases[] = {
      {0, kRequestHeader, 0, true, FileImageHeader, 0, ""},
      {0, kRequestLineCount, 0, true, unknown, 1, ""},
      {0, kRequestLine, 0, true, unknown, 0, FileImageLines[0]},
      {0, kRequestLine, 1, true, unknown, 0, kEndRecord},
      {0, kRequestLine, 2, false, unknown, 0, ""},
      {0, kRequestLine, -1, false, unknown, 0, ""},
      {1, kRequestHeader, 0, true, TravikHeader(), 0, ""},
      {1, kRequestLineCount, 0, true, unknown, 502, ""},
      {1, kRequestLine, 0, true, unknown, 0, EmbeddedImageLines[0]},
      {1, kRequestLine, 502, true, unknown, 0, kEndRecord},
      {1, kRequestLine, 503, false, unknown, 0, ""},
      {1, kRequestLine, -1, false, unknown, 0, ""},
      {1, 3, 0, false, unknown, 0, ""},
      {1, -1, 0, false, unknown, 0, ""},
      {-1, kRequestHeader, 0, false, unknown, 0, ""},
      {-1, kRequestLineCount, 0, false, unknown, 0, ""},
      {2, kRequestHeader, 0, false, unknown, 0, ""},
      {2, kRequestLine, 0, false, unknown, 0, ""},
  };
  for (const auto& c : cases) {
    // Outputs start with stale content: the accessor must set them on entry.
    TBl3FileHeader header;
    int count = 77;
    std::string line = "stale";
    const bool result = GetImageData(c.image, c.request, c.index, header, count, line);
    const std::string where = "image " + std::to_string(c.image) + " request " +
                              std::to_string(c.request) + " index " + std::to_string(c.index);
    EXPECT_EQ(result, c.result) << where;
    EXPECT_EQ(header, c.header) << where;
    EXPECT_EQ(count, c.count) << where;
    EXPECT_EQ(line, c.line) << where;
  }
}

TEST_F(ImageStoreTest, ImageZeroAnswersWithStartValuesWhenNothingWasLoaded) {
  EXPECT_EQ(GetImageLineCount(0), -1);
  EXPECT_EQ(GetImageHeader(0), TBl3FileHeader{});
}

TEST_F(ImageStoreTest, Wrappers) {
  EXPECT_EQ(EmbeddedImageCount(), 1);
  EXPECT_EQ(GetImageLineCount(-1), 0);
  EXPECT_EQ(GetImageLineCount(1), 502);
  EXPECT_EQ(GetImageLineCount(2), 0);
  EXPECT_EQ(GetImageHeader(1), TravikHeader());

  TBl3FileHeader none;
  none.orv_class = none.orv_platform = none.orv_print = kUnknownCode;
  EXPECT_EQ(GetImageHeader(2), none);
  EXPECT_EQ(GetImageHeader(-1), none);

  const struct {
    int selected;
    int count;
    std::string line502;
  } cases[] = {{-1, 0, ""}, {1, 502, kEndRecord}, {0, -1, ""}, {2, 0, ""}};
  for (const auto& c : cases) {
    iSelectedImage = c.selected;
    EXPECT_EQ(GetSelectedImageLineCount(), c.count) << c.selected;
    EXPECT_EQ(GetSelectedImageLine(502), c.line502) << c.selected;
  }
}

// --- The embedded image ---

std::vector<int> ExpectedBlocks() {
  std::vector<int> blocks;
  for (int b = 0x0148; b <= 0x0166; ++b) blocks.push_back(b);
  blocks.push_back(0x03D8);
  blocks.push_back(0x03DF);
  for (int b = 0x0400; b <= 0x05D4; ++b) blocks.push_back(b);
  return blocks;
}

TEST(EmbeddedImageTest, DataRecordsAtTheBlockAddressesThenTheEndRecord) {
  const std::vector<int> blocks = ExpectedBlocks();
  ASSERT_EQ(blocks.size(), 502u);
  std::set<int> seen;
  for (int i = 0; i < 502; ++i) {
    const std::string line = EmbeddedImageLines[i];
    ASSERT_EQ(line.size(), 139u) << "line " << i;
    for (char ch : line.substr(1)) {
      ASSERT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << "line " << i;
    }
    sHexLine = line;
    ASSERT_TRUE(ParseHexLine()) << "line " << i;
    EXPECT_EQ(RecBuffer[0], 64) << "line " << i;
    EXPECT_EQ(RecBuffer[3], 0) << "line " << i;
    const int block = MakeWord(RecBuffer[1], RecBuffer[2]);
    EXPECT_EQ(block, blocks[static_cast<std::size_t>(i)]) << "line " << i;
    EXPECT_TRUE(seen.insert(block).second) << "block " << block << " twice";
  }
  EXPECT_STREQ(EmbeddedImageLines[502], ":00000001FF");
}

// The constant data is generated from the committed HEX file at build time.
TEST(EmbeddedImageTest, MatchesTheCommittedHexFile) {
  ASSERT_TRUE(fs::exists(TRAVIK_EMBEDDED_HEX)) << TRAVIK_EMBEDDED_HEX;
  const std::vector<std::string> lines = SplitTextLines(ReadFileText(TRAVIK_EMBEDDED_HEX));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kEmbeddedImageLineCount));
  for (int i = 0; i < kEmbeddedImageLineCount; ++i) {
    EXPECT_EQ(lines[static_cast<std::size_t>(i)], EmbeddedImageLines[i]) << "line " << i;
  }
}

// The record names the built-in image by the hash of that HEX file, as `sha256sum` gives it.
TEST(EmbeddedImageTest, Sha256IsThatOfTheCommittedHexFile) {
  EXPECT_EQ(EmbeddedImageSha256, Sha256Sum(TRAVIK_EMBEDDED_HEX));
}

// --- Loading an update file ---

struct LoadCase {
  const char* name;
  std::vector<std::string> lines;
  std::string eol;
  int count;                      // line count of image 0 afterwards
  std::vector<std::string> kept;  // the lines image 0 holds, in order
  std::string date = "28.03.2019 14:07:58";
};
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadFileImageTest : public ImageStoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadFileImageTest, LoadsHeaderAndHexLines) {
  const auto& c = GetParam();
  const std::string path = WriteFile("update.txt", c.lines, c.eol);
  std::string reason = "untouched";
  std::string bytes;
  ASSERT_TRUE(LoadFileImage(path, &reason, &bytes));
  EXPECT_EQ(reason, "untouched");
  // The bytes as read, whatever ends the lines: what the file's hash is taken of.
  EXPECT_EQ(bytes, ReadFileText(path));
  EXPECT_EQ(iSelectedImage, 0);
  TBl3FileHeader expected = TravikHeader();
  expected.orv_date = c.date;
  EXPECT_EQ(FileImageHeader, expected);
  EXPECT_EQ(FileImageLines, c.kept);
  EXPECT_EQ(GetImageLineCount(0), c.count);
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadFileImageTest,
    ::testing::Values(
        LoadCase{"full_image", Join({kTravikHeaderLines, kRecords, {kEndRecord}}), "\n", 502,
                 Join({kRecords, {kEndRecord}})},
        LoadCase{"full_image_crlf", Join({kTravikHeaderLines, kRecords, {kEndRecord}}), "\r\n", 502,
                 Join({kRecords, {kEndRecord}})},
        LoadCase{"full_image_cr", Join({kTravikHeaderLines, kRecords, {kEndRecord}}), "\r", 502,
                 Join({kRecords, {kEndRecord}})},
        LoadCase{"header_only", kTravikHeaderLines, "\n", -1, {}},
        // Records of other types stay, as the programming pass skips them.
        LoadCase{"extended_address_record_stays",
                 Join({kTravikHeaderLines, {":020000040001F9"}, kTwoRecords, {kEndRecord}}), "\n",
                 3, Join({{":020000040001F9"}, kTwoRecords, {kEndRecord}})},
        LoadCase{"blank_line_after_end", Join({kTravikHeaderLines, kTwoRecords, {kEndRecord, ""}}),
                 "\r\n", 3, Join({kTwoRecords, {kEndRecord, ""}})},
        LoadCase{"space_after_end", Join({kTravikHeaderLines, kTwoRecords, {kEndRecord + " "}}),
                 "\n", 2, Join({kTwoRecords, {kEndRecord + " "}})},
        LoadCase{
            "key_value_lines_anywhere_go",
            Join({kTravikHeaderLines, {kTwoRecords[0], "note=x"}, {kTwoRecords[1], kEndRecord}}),
            "\n", 2, Join({kTwoRecords, {kEndRecord}})},
        LoadCase{"header_line_without_equals_stays",
                 Join({{kTravikHeaderLines.begin(), kTravikHeaderLines.end() - 1},
                       {"28.03.2019 14:07:58"},
                       {kEndRecord}}),
                 "\n",
                 1,
                 {"28.03.2019 14:07:58", kEndRecord},
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The last line ends with a carriage return alone, the lines before with LF.
TEST_F(ImageStoreTest, EndRecordFollowedByCarriageReturnIsTheEndLine) {
  std::string text;
  for (const auto& line : Join({kTravikHeaderLines, kTwoRecords})) text += line + "\n";
  text += kEndRecord + "\r";
  const fs::path path = dir_ / "update.txt";
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_TRUE(LoadFileImage(path.string()));
  EXPECT_EQ(GetImageLineCount(0), 2);
  EXPECT_EQ(GetSelectedImageLine(2), kEndRecord);
}

TEST_F(ImageStoreTest, EmptyNameSelectsTheEmbeddedImages) {
  iSelectedImage = 0;
  FileImageLines = {kEndRecord};
  EXPECT_TRUE(LoadFileImage(""));
  EXPECT_EQ(iSelectedImage, -1);
  EXPECT_EQ(GetSelectedImageLineCount(), 0);
}

TEST_F(ImageStoreTest, HeaderFailureLeavesThePartHeaderAndNoLines) {
  // An earlier update file is loaded; the new one fails at its class line.
  ASSERT_TRUE(
      LoadFileImage(WriteFile("old.txt", Join({kTravikHeaderLines, kTwoRecords, {kEndRecord}}))));
  auto bad = kTravikHeaderLines;
  bad[0] = "bootloader=2";
  bad[1] = "bootloader version=7";
  bad[2] = "class=Travik";
  const std::string path = WriteFile("bad.txt", Join({bad, kTwoRecords, {kEndRecord}}), "\r\n");

  std::string reason;
  std::string bytes;
  EXPECT_FALSE(LoadFileImage(path, &reason, &bytes));
  EXPECT_TRUE(bytes.empty()) << "a refused file gives no bytes to name an image by";
  EXPECT_NE(reason.find(path), std::string::npos) << reason;
  EXPECT_NE(reason.find("line 3"), std::string::npos) << reason;
  EXPECT_NE(reason.find("not an integer"), std::string::npos) << reason;
  EXPECT_EQ(iSelectedImage, -1);
  EXPECT_TRUE(FileImageLines.empty());
  TBl3FileHeader expected = TravikHeader();
  expected.orv_bl = 2;
  expected.orv_bl_ver = 7;
  EXPECT_EQ(FileImageHeader, expected);
}

// Only a regular file of bounded size is an update file. Whatever else is named is refused with
// the reason in words, without waiting on it or reading it, and the store is left empty.
struct RefusedName {
  const char* name;
  std::function<std::string(const fs::path&)> make;  // creates it in the folder, gives the name
  std::vector<std::string> reason;                   // pieces the reason holds, beside the name
};
void PrintTo(const RefusedName& c, std::ostream* os) {
  *os << c.name;
}

class RefusedNameTest : public ImageStoreTest, public ::testing::WithParamInterface<RefusedName> {
 protected:
  // Held open while the test runs: the write end of a pipe that is named by /proc/self/fd.
  std::array<int, 2> FPipe{-1, -1};
  void TearDown() override {
    for (int fd : FPipe) {
      if (fd >= 0) close(fd);
    }
    ImageStoreTest::TearDown();
  }
};

TEST_P(RefusedNameTest, RefusedWithItsReasonAndNothingLoaded) {
  const RefusedName& c = GetParam();
  std::string path;
  if (std::string(c.name) == "anonymous_pipe") {
    // As a shell's <(cat update.txt) gives it: a pipe with a whole update file waiting in it.
    ASSERT_EQ(pipe(FPipe.data()), 0);
    std::string text;
    for (const auto& line : Join({kTravikHeaderLines, kTwoRecords, {kEndRecord}})) {
      text += line + "\n";
    }
    ASSERT_EQ(write(FPipe[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    path = "/proc/self/fd/" + std::to_string(FPipe[0]);
  } else {
    path = c.make(dir_);
  }
  iSelectedImage = 0;
  FileImageLines = {kEndRecord};
  std::string reason;
  // A FIFO without a writer must not block the loading: it runs apart, with a bound.
  auto loading = std::async(std::launch::async, [&] { return LoadFileImage(path, &reason); });
  if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the loading waits on " << path;
    // Let it go: a writer that closes at once gives it the end of the file.
    close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
    loading.wait();
    return;
  }
  EXPECT_FALSE(loading.get());
  EXPECT_NE(reason.find("\"" + path + "\""), std::string::npos) << reason;
  for (const auto& piece : c.reason) EXPECT_NE(reason.find(piece), std::string::npos) << reason;
  EXPECT_EQ(iSelectedImage, -1);
  EXPECT_TRUE(FileImageLines.empty());
}

std::string Named(const fs::path& path) {
  return path.string();
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(
        RefusedName{"missing",
                    [](const fs::path& d) { return Named(d / "missing.txt"); },
                    {"Cannot open", std::strerror(ENOENT)}},
        RefusedName{"missing_folder",
                    [](const fs::path& d) { return Named(d / "none" / "update.txt"); },
                    {"Cannot open", std::strerror(ENOENT)}},
        RefusedName{"not_a_folder",
                    [](const fs::path& d) {
                      std::ofstream(d / "file") << "x";
                      return Named(d / "file" / "update.txt");
                    },
                    {"Cannot open", std::strerror(ENOTDIR)}},
        RefusedName{"directory", [](const fs::path& d) { return Named(d); }, {"is a directory"}},
        RefusedName{"fifo",
                    [](const fs::path& d) {
                      mkfifo((d / "update.fifo").c_str(), 0600);
                      return Named(d / "update.fifo");
                    },
                    {"is a pipe"}},
        RefusedName{"anonymous_pipe", nullptr, {"is a pipe"}},
        RefusedName{"character_device",
                    [](const fs::path&) { return std::string("/dev/zero"); },
                    {"is a character device"}},
        RefusedName{"empty",
                    [](const fs::path& d) {
                      std::ofstream(d / "empty.txt") << "";
                      return Named(d / "empty.txt");
                    },
                    {"is empty"}},
        // Sparse: its size is known without writing it.
        RefusedName{"larger_than_any_image",
                    [](const fs::path& d) {
                      std::ofstream(d / "big.txt") << kTravikHeaderLines[0] << "\n";
                      fs::resize_file(d / "big.txt", kMaxUpdateFileBytes + 1);
                      return Named(d / "big.txt");
                    },
                    {"is " + std::to_string(kMaxUpdateFileBytes + 1) + " bytes",
                     std::to_string(kMaxUpdateFileBytes)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest file that is still read: the bound itself.
TEST_F(ImageStoreTest, FileOfTheBoundIsRead) {
  const std::string path =
      WriteFile("update.txt", Join({kTravikHeaderLines, kTwoRecords, {kEndRecord}}));
  // A key=value line that fills it up to the bound; it goes with the header lines.
  std::string note = "note=";
  note += std::string(kMaxUpdateFileBytes - fs::file_size(path) - note.size(), 'x');
  std::ofstream(path, std::ios::app) << note;
  ASSERT_EQ(fs::file_size(path), kMaxUpdateFileBytes);
  ASSERT_TRUE(LoadFileImage(path));
  EXPECT_EQ(GetImageDataRecordCount(0), 2);
}

// A data record of another length than 64 bytes would be counted but never sent: the file is
// refused, naming the file's first such line (counted from 1, header lines included).
TEST_F(ImageStoreTest, DataRecordsOfAnotherLengthAreRefused) {
  // The same data in the usual layout of 16 or 32 bytes per record.
  const auto shortRecords = [](int bytes) {
    std::vector<std::string> lines;
    for (int address = 0; address < 128; address += bytes) {
      int sum = bytes + (address >> 8) + (address & 0xFF);
      std::string line = ":";
      const auto pair = [&line](int b) {
        line += "0123456789ABCDEF"[b >> 4];
        line += "0123456789ABCDEF"[b & 0x0F];
      };
      pair(bytes);
      pair(address >> 8);
      pair(address & 0xFF);
      pair(0);
      for (int i = 0; i < bytes; ++i) {
        pair(0x5A);
        sum += 0x5A;
      }
      pair((256 - sum % 256) % 256);
      lines.push_back(line);
    }
    return lines;
  };
  const struct {
    const char* what;
    std::vector<std::string> lines;  // after the header
    int line;
    int bytes;
  } cases[] = {
      {"16-byte layout", Join({shortRecords(16), {kEndRecord}}), 9, 16},
      {"32-byte layout", Join({shortRecords(32), {kEndRecord}}), 9, 32},
      {"one short record among full ones",
       Join({kTwoRecords, {shortRecords(16)[3]}, kTwoRecords, {kEndRecord}}), 11, 16},
      {"empty data record", Join({kTwoRecords, {":0000000000"}, {kEndRecord}}), 11, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ParseOk(c.lines)) << c.what;
    const std::string path = WriteFile("update.txt", Join({kTravikHeaderLines, c.lines}));
    iSelectedImage = 0;
    std::string reason;
    EXPECT_FALSE(LoadFileImage(path, &reason)) << c.what;
    EXPECT_EQ(reason, "\"" + path + "\": line " + std::to_string(c.line) + " is a data record of " +
                          std::to_string(c.bytes) +
                          " bytes; only data records of 64 bytes can be programmed")
        << c.what;
    EXPECT_EQ(iSelectedImage, -1) << c.what;
    EXPECT_TRUE(FileImageLines.empty()) << c.what;
  }
  EXPECT_EQ(GetImageDataRecordCount(1), 502) << "the embedded image is sent whole";
}

// The records the programming sends: every 64-byte data record, none of another type.
TEST_F(ImageStoreTest, DataRecordCountOfEachImage) {
  FileImageLines = {kTwoRecords[0], ":020000040001F9", kTwoRecords[1], kEndRecord};
  EXPECT_EQ(GetImageDataRecordCount(0), 2);
  FileImageLines[0][8] = FileImageLines[0][8] == '1' ? '2' : '1';  // its checksum fails now
  EXPECT_EQ(GetImageDataRecordCount(0), 1);
  EXPECT_EQ(GetImageDataRecordCount(1), 502);
  EXPECT_EQ(GetImageDataRecordCount(2), 0);
  EXPECT_EQ(GetImageDataRecordCount(-1), 0);
}

// A file name is bytes: a name that is not UTF-8 opens, and the reason shows it readably.
TEST_F(ImageStoreTest, NameThatIsNotUtf8) {
  const std::string name = "upd\xE4te.txt";
  const std::string path = WriteFile(name, Join({kTravikHeaderLines, kTwoRecords, {kEndRecord}}));
  ASSERT_TRUE(LoadFileImage(path));
  EXPECT_EQ(GetImageLineCount(0), 2);

  std::string reason;
  EXPECT_FALSE(LoadFileImage((dir_ / "gon\xE9.txt").string(), &reason));
  EXPECT_EQ(reason, "Cannot open \"" + dir_.string() + "/gon\\xE9.txt\": " + std::strerror(ENOENT));
}

}  // namespace
