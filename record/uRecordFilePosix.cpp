// The record file with POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "link/uPosixFd.h"
#include "record/uRecordFile.h"

namespace fs = std::filesystem;

namespace {

std::string ErrorText() {
  return std::strerror(errno);
}

// The file's last byte; empty for an empty file.
std::optional<char> LastByte(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size == 0) return std::nullopt;
  char byte = 0;
  if (pread(fd, &byte, 1, info.st_size - 1) != 1) return std::nullopt;
  return byte;
}

}  // namespace

fs::path RecordNativePath(const std::string& sPath) {
  return fs::path(sPath);
}

std::string RecordPathText(const fs::path& path) {
  return path.string();
}

// O_APPEND: every write goes to the end of the file, as one piece, whoever else appends at the
// same time. On a network file system (NFS) the client emulates O_APPEND, and two machines
// appending at once could write at the same offset: so every appender also holds the file's write
// lock while it appends. Where no lock can be had (a file system without locks), the append goes
// on without it.
bool AppendToFile(const fs::path& path, const std::string& sData, std::string& sError) {
  const TPosixFd file(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!file.Valid()) {
    sError = ErrorText();
    return false;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // Released when the descriptor is closed.
  while (fcntl(file.Get(), F_SETLKW, &whole) != 0 && errno == EINTR) {
  }
  std::string data = sData;
  // A line that a power loss cut short stays alone on its line, where readers skip it.
  if (const std::optional<char> last = LastByte(file.Get()); last && *last != '\n') {
    data.insert(data.begin(), '\n');
  }
  // One write for the whole line: a second write for a rest could land after another program's
  // line. A short write leaves a cut line, which the next append closes and readers skip.
  ssize_t written = 0;
  do {
    written = write(file.Get(), data.data(), data.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    sError = ErrorText();
    return false;
  }
  if (static_cast<std::size_t>(written) != data.size()) {
    sError =
        "only " + std::to_string(written) + " of " + std::to_string(data.size()) + " bytes written";
    return false;
  }
  if (fsync(file.Get()) != 0) {
    sError = ErrorText();
    return false;
  }
  return true;
}

bool FlushFolder(const fs::path& folder, std::string& sError) {
  const TPosixFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid() || fsync(fd.Get()) != 0) {
    sError = folder.string() + ": " + ErrorText();
    return false;
  }
  return true;
}
