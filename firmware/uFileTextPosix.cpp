// The update-file reader's POSIX calls: stat, open, fstat, read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "firmware/uFileTextBackend.h"

namespace {

// The S_IS macros compare the whole file-type field of the mode, so at most one test matches and
// their order does not matter.
TFileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return TFileKind::Regular;
  if (S_ISDIR(mode)) return TFileKind::Directory;
  if (S_ISFIFO(mode)) return TFileKind::Pipe;
  if (S_ISCHR(mode)) return TFileKind::CharacterDevice;
  if (S_ISBLK(mode)) return TFileKind::BlockDevice;
  if (S_ISSOCK(mode)) return TFileKind::Socket;
  return TFileKind::Other;
}

// An open descriptor, closed when it goes out of scope.
class TPosixReadFile final : public IReadFile {
 public:
  explicit TPosixReadFile(int fd) : FFd(fd) {}
  ~TPosixReadFile() override { close(FFd); }
  // The object owns the descriptor; a copy would close the same number twice, perhaps after
  // another open had been given it.
  TPosixReadFile(const TPosixReadFile&) = delete;
  TPosixReadFile& operator=(const TPosixReadFile&) = delete;

  // Asks the descriptor, not the path, so the answer holds for the file that Read will read even
  // if the name has come to mean another since LookAtFile.
  bool Inspect(TFileKind& kind, std::uint64_t& size, std::string& error) override {
    struct stat st {};
    if (fstat(FFd, &st) != 0) {
      error = std::strerror(errno);
      return false;
    }
    kind = KindOf(st.st_mode);
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }

  // One successful read may give fewer than n bytes before the end of the file; only a count of 0
  // for a nonzero n marks the end.
  bool Read(char* data, std::size_t n, std::size_t& count, std::string& error) override {
    for (;;) {
      const ssize_t r = read(FFd, data, n);
      if (r >= 0) {
        count = static_cast<std::size_t>(r);
        return true;
      }
      // EINTR means a signal came before any byte was read, so asking again loses nothing.
      if (errno != EINTR) {
        error = std::strerror(errno);
        return false;
      }
    }
  }

 private:
  int FFd;
};

}  // namespace

bool LookAtFile(const std::string& path, TFileKind& kind, std::string& error) {
  struct stat st {};
  // stat follows symbolic links, so a link is reported as the kind of its target.
  if (stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  kind = KindOf(st.st_mode);
  return true;
}

std::unique_ptr<IReadFile> OpenFileForReading(const std::string& path, std::string& error) {
  // Non-blocking: should the name have become a pipe since it was looked at, the open does not
  // wait.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<TPosixReadFile>(fd);
}
