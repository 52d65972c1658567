// The record file read with Win32 calls.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "link/uWin32Handle.h"
#include "link/uWin32Text.h"
#include "plant/uPlantFile.h"
#include "record/uRecordFile.h"

namespace {

// A program appending a line holds the whole file's lock for its write and flush, and Windows
// refuses a read of a locked range meanwhile: the read waits for the lock's end, a flush to a share
// at most taking seconds.
constexpr auto kLockedWait = std::chrono::seconds(10);
constexpr auto kLockedPoll = std::chrono::milliseconds(5);

std::string ErrorText(DWORD error) {
  const std::string text = SystemMessage(error);
  return text.empty() ? "Windows error " + std::to_string(error) : text;
}

}  // namespace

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
  if (!FImpl->file.Valid()) FsError = ErrorText(GetLastError());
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
  const auto lockedUntil = std::chrono::steady_clock::now() + kLockedWait;
  while (done < size) {
    OVERLAPPED at{};
    const auto position = static_cast<std::uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1 << 30));
    if (!ReadFile(FImpl->file.Get(), out.data() + done, want, &got, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      if (error == ERROR_LOCK_VIOLATION && std::chrono::steady_clock::now() < lockedUntil) {
        std::this_thread::sleep_for(kLockedPoll);
        continue;
      }
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return true;
}
