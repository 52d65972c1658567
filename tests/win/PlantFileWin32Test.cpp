// The record file as the plant forwarder reads it on Windows: by a UTF-8 name, while another
// program appends to it under the whole file's lock, while a rotation renames it, and with an
// identity that tells the file from the one that replaced it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "link/uWin32Handle.h"
#include "link/uWin32Text.h"
#include "plant/uPlantFile.h"

namespace {

namespace fs = std::filesystem;

// "Прибор" (an instrument), in no Western code page.
const std::wstring kFolderWide = L"\u041F\u0440\u0438\u0431\u043E\u0440";

class PlantFile : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("travik-plant-" + std::to_string(GetCurrentProcessId())) /
           kFolderWide;
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir.parent_path()); }

  fs::path Write(const std::wstring& name, const std::string& bytes) const {
    const fs::path path = FDir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Utf8(const fs::path& path) { return Narrow(path.wstring()); }

  fs::path FDir;
};

TEST_F(PlantFile, ReadsByItsUtf8NameFromAnOffset) {
  const fs::path path = Write(L"updates.jsonl", "{\"n\":1}\n{\"n\":2}\n");
  const TPlantFile file(Utf8(path));
  ASSERT_TRUE(file.Valid()) << file.Error();
  EXPECT_EQ(file.Size(), 16);
  std::string bytes;
  ASSERT_TRUE(file.Read(8, 100, bytes));
  EXPECT_EQ(bytes, "{\"n\":2}\n");
  ASSERT_TRUE(file.Read(16, 10, bytes));
  EXPECT_EQ(bytes, "");
}

TEST_F(PlantFile, MissingFileSaysWhyInTheSystemsWords) {
  const TPlantFile file(Utf8(FDir / L"missing.jsonl"));
  EXPECT_FALSE(file.Valid());
  EXPECT_FALSE(file.Error().empty());
  EXPECT_EQ(file.Error().find("Windows error"), std::string::npos) << file.Error();
}

// An append holds the whole file's lock (record/uRecordFileWin32.cpp) for its write and flush.
TEST_F(PlantFile, ReadWaitsForTheLockOfAnAppend) {
  const fs::path path = Write(L"updates.jsonl", "{\"n\":1}\n");
  const TWin32Handle writer(CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer.Valid());
  OVERLAPPED from{};
  ASSERT_TRUE(LockFileEx(writer.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from));

  const TPlantFile file(Utf8(path));
  ASSERT_TRUE(file.Valid()) << file.Error();
  {
    // The fault the wait is for: a plain read of the locked file is refused.
    const TWin32Handle reader(CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    char byte = 0;
    DWORD got = 0;
    if (ReadFile(reader.Get(), &byte, 1, &got, nullptr)) {
      UnlockFileEx(writer.Get(), 0, MAXDWORD, MAXDWORD, &from);
      GTEST_SKIP() << "this system lets a locked file be read";
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  }
  std::thread append([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    DWORD written = 0;
    WriteFile(writer.Get(), "{\"n\":2}\n", 8, &written, nullptr);
    OVERLAPPED again{};
    UnlockFileEx(writer.Get(), 0, MAXDWORD, MAXDWORD, &again);
  });
  std::string bytes;
  const bool read = file.Read(0, 8, bytes);
  append.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(bytes, "{\"n\":1}\n");
}

TEST_F(PlantFile, IdentityTellsARotatedFileFromItsSuccessor) {
  const fs::path path = Write(L"updates.jsonl", "{\"n\":1}\n");
  const TPlantFile before(Utf8(path));
  ASSERT_TRUE(before.Valid()) << before.Error();
  EXPECT_EQ(TPlantFile(Utf8(path)).Identity(), before.Identity());
  EXPECT_NE(before.Identity(), TFileIdentity{});

  // The rotation renames the file that is open here, and a new one takes its name.
  ASSERT_TRUE(MoveFileExW(path.c_str(), (FDir / L"updates.jsonl.1").c_str(), 0)) << GetLastError();
  Write(L"updates.jsonl", "{\"n\":2}\n");
  const TPlantFile after(Utf8(path));
  ASSERT_TRUE(after.Valid()) << after.Error();
  EXPECT_NE(after.Identity(), before.Identity());
  EXPECT_EQ(TPlantFile(Utf8(FDir / L"updates.jsonl.1")).Identity(), before.Identity());
  std::string bytes;
  ASSERT_TRUE(before.Read(0, 100, bytes));
  EXPECT_EQ(bytes, "{\"n\":1}\n");
}

}  // namespace
