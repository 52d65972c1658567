// The record file with Win32 calls.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "link/uWin32Handle.h"
#include "link/uWin32Text.h"
#include "record/uRecordFile.h"

namespace fs = std::filesystem;

namespace {

std::string SystemErrorText(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// The whole file's lock, held while it is in scope (when it could be had).
class TFileLock {
 public:
  explicit TFileLock(HANDLE file) : FFile(file) {
    OVERLAPPED from{};
    FbLocked = LockFileEx(FFile, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from) != FALSE;
  }
  ~TFileLock() {
    OVERLAPPED from{};
    if (FbLocked) UnlockFileEx(FFile, 0, MAXDWORD, MAXDWORD, &from);
  }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  HANDLE FFile;
  bool FbLocked = false;
};

// The file's last byte; empty for an empty file.
std::optional<char> LastByte(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) return std::nullopt;
  OVERLAPPED at{};
  const std::uint64_t offset = static_cast<std::uint64_t>(size.QuadPart) - 1;
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  char byte = 0;
  DWORD read = 0;
  if (!ReadFile(file, &byte, 1, &read, &at) || read != 1) return std::nullopt;
  return byte;
}

}  // namespace

fs::path RecordNativePath(const std::string& sPath) {
  return fs::path(Widen(sPath));
}

std::string RecordPathText(const fs::path& path) {
  return Narrow(path.wstring());
}

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file, as one piece,
// whoever else appends at the same time.
bool AppendToFile(const fs::path& path, const std::string& sData, std::string& sError) {
  const TWin32Handle file(CreateFileW(path.wstring().c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    sError = SystemErrorText(GetLastError());
    return false;
  }
  const TFileLock lock(file.Get());
  std::string data = sData;
  // A line that a power loss cut short stays alone on its line, where readers skip it.
  if (const std::optional<char> last = LastByte(file.Get()); last && *last != '\n') {
    data.insert(data.begin(), '\n');
  }
  DWORD written = 0;
  if (!WriteFile(file.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
    sError = SystemErrorText(GetLastError());
    return false;
  }
  if (written != data.size()) {
    sError =
        "only " + std::to_string(written) + " of " + std::to_string(data.size()) + " bytes written";
    return false;
  }
  if (!FlushFileBuffers(file.Get())) {
    sError = SystemErrorText(GetLastError());
    return false;
  }
  return true;
}

// A new file's folder entry is written by the file system itself.
bool FlushFolder(const fs::path&, std::string&) {
  return true;
}
