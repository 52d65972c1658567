// The record file read with Win32 calls.
#include <windows.h>

#include "link/uWin32Handle.h"
#include "plant/uPlantFile.h"
#include "record/uRecordFile.h"

struct TPlantFile::TImpl {
  explicit TImpl(HANDLE handle) : file(handle) {}
  TWin32Handle file;
};

TPlantFile::TPlantFile(const std::string& sPath)
    // FILE_SHARE_DELETE: a rotation may rename the file while it is read.
    : FImpl(std::make_unique<TImpl>(
          CreateFileW(RecordNativePath(sPath).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {
  if (!FImpl->file.Valid()) {
    FsError = "Windows error " + std::to_string(GetLastError());
  }
}

TPlantFile::~TPlantFile() = default;

bool TPlantFile::Valid() const {
  return FImpl->file.Valid();
}

TFileIdentity TPlantFile::Identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(FImpl->file.Get(), &info)) return {};
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::int64_t TPlantFile::Size() const {
  LARGE_INTEGER size{};
  return GetFileSizeEx(FImpl->file.Get(), &size) ? size.QuadPart : -1;
}

bool TPlantFile::Read(std::int64_t offset, std::size_t size, std::string& out) const {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    const auto position = static_cast<std::uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1 << 30));
    if (!ReadFile(FImpl->file.Get(), out.data() + done, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return true;
}
