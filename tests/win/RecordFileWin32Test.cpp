// The update record on Windows: its paths are UTF-8 text, as the programs' arguments are, so a
// folder whose name the ANSI code page cannot hold (a user profile "Jürgen-Ω") still takes the
// record, and the default file lies in that profile.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "link/uWin32Text.h"
#include "record/uUpdateRecord.h"

namespace {

namespace fs = std::filesystem;

// "Jürgen-Ω" in UTF-8 and in UTF-16; Ω is in no Western code page.
const std::string kNameUtf8 = "J\xC3\xBCrgen-\xCE\xA9";
const std::wstring kNameWide = L"J\u00FCrgen-\u03A9";

class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("travik-record-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  // The scratch folder as UTF-8 text.
  std::string DirUtf8() const { return Narrow(FDir.wstring()); }

  fs::path FDir;
};

TEST_F(RecordFile, LineGoesIntoAFolderWhoseNameIsNotInTheCodePage) {
  const std::string path = DirUtf8() + "\\" + kNameUtf8 + "\\updates.jsonl";
  std::string error;
  ASSERT_TRUE(AppendRecordLine(path, R"({"n":1})", error)) << error;
  ASSERT_TRUE(AppendRecordLine(path, R"({"n":2})", error)) << error;
  EXPECT_TRUE(fs::exists(FDir / kNameWide / L"updates.jsonl"));
  EXPECT_EQ(ReadRecordLines(path), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
}

TEST_F(RecordFile, DefaultFileLiesInTheProfileFolder) {
  const std::wstring profile = (FDir / kNameWide).wstring();
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", profile.c_str()), 0);
  EXPECT_EQ(DefaultRecordPath(), DirUtf8() + "\\" + kNameUtf8 + "\\travik\\updates.jsonl");
  ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", L""), 0);
  EXPECT_EQ(DefaultRecordPath(), "");
}

}  // namespace
