// ReadRegularFile with the Win32 calls: GetFileAttributesExW, CreateFileW, GetFileType,
// GetFileSizeEx, ReadFile.
#include <windows.h>

#include <array>
#include <string>
#include <utility>

#include "firmware/uFileText.h"
#include "link/uWin32Text.h"

namespace {

// An open file handle, closed when it goes out of scope.
class TFileHandle {
 public:
  explicit TFileHandle(HANDLE handle) : FHandle(handle) {}
  ~TFileHandle() {
    if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  HANDLE Get() const { return FHandle; }

 private:
  HANDLE FHandle;
};

// The system's text for the last error, without the line end it carries.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = n > 0 && text ? std::string(text, n) : "error " + std::to_string(code);
  LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
}

// What an open file that is not on a disk is, in words.
const char* KindOf(DWORD type) {
  switch (type) {
    case FILE_TYPE_CHAR:
      return "a character device";
    case FILE_TYPE_PIPE:
      return "a pipe";
    default:
      return "not a regular file";
  }
}

bool Refuse(std::string& sReason, std::string text) {
  sReason = std::move(text);
  return false;
}

}  // namespace

bool ReadRegularFile(const std::string& sPath, std::uint64_t iMaxBytes, std::string& text,
                     std::string& sReason) {
  const std::string name = DisplayFileName(sPath);
  const auto tooLarge = [&](std::uint64_t size) {
    return Refuse(sReason, name + " is " + std::to_string(size) + " bytes, more than the " +
                               std::to_string(iMaxBytes) + " bytes an update file can have");
  };
  const std::wstring path = Widen(sPath);
  // Looked at before it is opened: opening a device can act on it (a serial port raises DTR).
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
    return Refuse(sReason, "Cannot open " + name + ": " + LastErrorText());
  }
  if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Refuse(sReason, name + " is a directory, not an update file");
  }
  const TFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) {
    return Refuse(sReason, "Cannot open " + name + ": " + LastErrorText());
  }
  // What was opened is what is read: check the open file itself.
  const DWORD type = GetFileType(file.Get());
  if (type != FILE_TYPE_DISK) {
    return Refuse(sReason, name + " is " + KindOf(type) + ", not an update file");
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) {
    return Refuse(sReason, "Cannot read " + name + ": " + LastErrorText());
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > iMaxBytes) {
    return tooLarge(static_cast<std::uint64_t>(size.QuadPart));
  }

  text.clear();
  text.reserve(static_cast<std::size_t>(size.QuadPart));
  std::array<char, 65536> buffer{};
  for (;;) {
    DWORD r = 0;
    if (!ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &r, nullptr)) {
      const std::string error = LastErrorText();
      text.clear();
      return Refuse(sReason, "Cannot read " + name + ": " + error);
    }
    if (r == 0) break;
    text.append(buffer.data(), r);
    // A file that grows while it is read is held to the same bound.
    if (text.size() > iMaxBytes) {
      const std::uint64_t grown = text.size();
      text.clear();
      return tooLarge(grown);
    }
  }
  return true;
}
