// ReadRegularFile with the POSIX calls: stat, open, fstat, read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "firmware/uFileText.h"

namespace {

// An open descriptor, closed when it goes out of scope.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : FFd(fd) {}
  ~TFileDescriptor() {
    if (FFd >= 0) close(FFd);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// What a file that is not a regular file is, in words.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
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
  // Looked at before it is opened: opening a device can act on it (a serial port raises DTR), and
  // opening a pipe waits for a writer.
  struct stat st {};
  if (stat(sPath.c_str(), &st) != 0) {
    return Refuse(sReason, "Cannot open " + name + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return Refuse(sReason, name + " is " + KindOf(st.st_mode) + ", not an update file");
  }
  // Non-blocking: should the name have become a pipe meanwhile, the open does not wait.
  const TFileDescriptor fd(open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) return Refuse(sReason, "Cannot open " + name + ": " + std::strerror(errno));
  // What was opened is what is read: check the open file itself.
  if (fstat(fd.Get(), &st) != 0) {
    return Refuse(sReason, "Cannot read " + name + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return Refuse(sReason, name + " is " + KindOf(st.st_mode) + ", not an update file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > iMaxBytes) {
    return tooLarge(static_cast<std::uint64_t>(st.st_size));
  }

  text.clear();
  text.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t r = read(fd.Get(), buffer.data(), buffer.size());
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      text.clear();
      return Refuse(sReason, "Cannot read " + name + ": " + std::strerror(err));
    }
    text.append(buffer.data(), static_cast<std::size_t>(r));
    // A file that grows while it is read is held to the same bound.
    if (text.size() > iMaxBytes) {
      const std::uint64_t size = text.size();
      text.clear();
      return tooLarge(size);
    }
  }
  return true;
}
