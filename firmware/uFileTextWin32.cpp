// The update-file reader's Win32 calls: GetFileAttributesExW, CreateFileW, GetFileType,
// GetFileSizeEx, ReadFile.
#include <windows.h>

#include <algorithm>
#include <string>

#include "firmware/uFileTextBackend.h"
#include "link/uWin32Handle.h"
#include "link/uWin32Text.h"

namespace {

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

class TWin32ReadFile final : public IReadFile {
 public:
  explicit TWin32ReadFile(HANDLE handle) : FFile(handle) {}

  // Only a file on a disk is a regular file; what else an open file is, its type tells.
  bool Inspect(TFileKind& kind, std::uint64_t& size, std::string& error) override {
    switch (GetFileType(FFile.Get())) {
      case FILE_TYPE_DISK:
        break;
      case FILE_TYPE_CHAR:
        kind = TFileKind::CharacterDevice;
        return true;
      case FILE_TYPE_PIPE:
        kind = TFileKind::Pipe;
        return true;
      default:
        kind = TFileKind::Other;
        return true;
    }
    LARGE_INTEGER bytes{};
    if (!GetFileSizeEx(FFile.Get(), &bytes)) {
      error = LastErrorText();
      return false;
    }
    kind = TFileKind::Regular;
    size = static_cast<std::uint64_t>(bytes.QuadPart);
    return true;
  }

  bool Read(char* data, std::size_t n, std::size_t& count, std::string& error) override {
    DWORD r = 0;
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(n, MAXDWORD));
    if (!ReadFile(FFile.Get(), data, ask, &r, nullptr)) {
      error = LastErrorText();
      return false;
    }
    count = r;
    return true;
  }

 private:
  TWin32Handle FFile;
};

}  // namespace

// The attributes tell a directory from the rest; what the rest is, the open file tells.
bool LookAtFile(const std::string& path, TFileKind& kind, std::string& error) {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &attributes)) {
    error = LastErrorText();
    return false;
  }
  kind = attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? TFileKind::Directory
                                                                : TFileKind::Regular;
  return true;
}

std::unique_ptr<IReadFile> OpenFileForReading(const std::string& path, std::string& error) {
  const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return nullptr;
  }
  return std::make_unique<TWin32ReadFile>(handle);
}
