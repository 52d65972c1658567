// The record file read with POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/uPosixFd.h"
#include "plant/uPlantFile.h"

struct TPlantFile::TImpl {
  TPosixFd fd;
};

TPlantFile::TPlantFile(const std::string& sPath) : FImpl(std::make_unique<TImpl>()) {
  FImpl->fd.Reset(open(sPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!FImpl->fd.Valid()) FsError = std::strerror(errno);
}

// Defined here because unique_ptr can delete TImpl only where the type is complete.
TPlantFile::~TPlantFile() = default;

bool TPlantFile::Valid() const {
  return FImpl->fd.Valid();
}

// Taken from the open descriptor, not the path, so a rename after opening does not change it; a
// failed fstat gives zeros.
TFileIdentity TPlantFile::Identity() const {
  struct stat info {};
  if (fstat(FImpl->fd.Get(), &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::int64_t TPlantFile::Size() const {
  struct stat info {};
  return fstat(FImpl->fd.Get(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// pread moves no shared file position, so the forwarder can read the next batch on another thread
// while it hashes the bytes before the cursor.
bool TPlantFile::Read(std::int64_t offset, std::size_t size, std::string& out) const {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(FImpl->fd.Get(), out.data() + done, size - done,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // The file's end is no error: 256 bytes asked at offset 100 of a 300-byte file give 200 and
    // true.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return true;
}
