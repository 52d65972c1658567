// Update files on Windows: only a regular file is read; a directory, a device or a missing file is
// refused with the reason in words, without reading it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "firmware/uFileText.h"

namespace {

constexpr std::uint64_t kMaxBytes = 64;

class FileText : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() /
           ("travik-filetext-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::string Write(const std::string& name, const std::string& content) const {
    const auto path = FDir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::filesystem::path FDir;
};

TEST_F(FileText, ReadsARegularFileWhole) {
  const std::string content = ":00000001FF\r\nline two\n";
  std::string text;
  std::string reason;
  ASSERT_TRUE(ReadRegularFile(Write("update.txt", content), kMaxBytes, text, reason)) << reason;
  EXPECT_EQ(text, content);
}

TEST_F(FileText, RefusesWhatIsNoUpdateFile) {
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {FDir.string(), "is a directory, not an update file"},
      // A device is refused without being read.
      {"NUL", "\"NUL\""},
      {(FDir / "missing.txt").string(), "Cannot open"},
      {Write("large.txt", std::string(kMaxBytes + 1, 'x')), "65 bytes, more than the 64 bytes"},
  };
  for (const Case& c : cases) {
    std::string text = "left over";
    std::string reason;
    EXPECT_FALSE(ReadRegularFile(c.path, kMaxBytes, text, reason)) << c.path;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.path << ": " << reason;
  }
}

}  // namespace
