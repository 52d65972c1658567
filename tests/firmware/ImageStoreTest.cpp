#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "tests/firmware/TravikHeader.h"
#include "tests/support/ChildProcess.h"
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
  std::ifstream file(TRAVIK_EMBEDDED_HEX);
  ASSERT_TRUE(file.is_open()) << TRAVIK_EMBEDDED_HEX;
  std::vector<std::string> lines;
  std::string line;
  while (ReadTextLine(file, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kEmbeddedImageLineCount));
  for (int i = 0; i < kEmbeddedImageLineCount; ++i) {
    EXPECT_EQ(lines[static_cast<std::size_t>(i)], EmbeddedImageLines[i]) << "line " << i;
  }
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
  ASSERT_TRUE(LoadFileImage(path, &reason));
  EXPECT_EQ(reason, "untouched");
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
        LoadCase{"header_only", kTravikHeaderLines, "\n", -1, {}},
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
  EXPECT_FALSE(LoadFileImage(path, &reason));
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

TEST_F(ImageStoreTest, NamesThatCannotBeReadFailWithAReason) {
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing file", (dir_ / "missing.txt").string()},
      {"directory", dir_.string()},
  };
  for (const auto& c : cases) {
    iSelectedImage = 0;
    FileImageLines = {kEndRecord};
    FileImageHeader = TravikHeader();
    std::string reason;
    EXPECT_FALSE(LoadFileImage(c.path, &reason)) << c.what;
    EXPECT_NE(reason.find(c.path), std::string::npos) << c.what << ": " << reason;
    EXPECT_EQ(iSelectedImage, -1) << c.what;
    EXPECT_TRUE(FileImageLines.empty()) << c.what;
    EXPECT_EQ(FileImageHeader, TravikHeader()) << c.what;
  }
}

// The file vanishes after its header was read: a FIFO whose writer removes it before it writes the
// header, so the second open finds nothing.
TEST_F(ImageStoreTest, FileGoneAfterItsHeaderRaises) {
  const std::string path = (dir_ / "update.fifo").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&path] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until the reader has it open
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0) return;
    unlink(path.c_str());
    std::string text;
    for (const auto& line : kTravikHeaderLines) text += line + "\n";
    text += kEndRecord + "\n";
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  });
  try {
    LoadFileImage(path);
    ADD_FAILURE() << "no error raised";
  } catch (const EUpdateFileError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  writer.join();
  EXPECT_EQ(iSelectedImage, -1);
  EXPECT_TRUE(FileImageLines.empty());
  EXPECT_EQ(FileImageHeader, TravikHeader());
}

}  // namespace
