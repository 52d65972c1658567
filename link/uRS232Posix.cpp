#include "link/uRS232Backend.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "link/uPortHolders.h"
#include "link/uPosixWait.h"

namespace {

using Clock = std::chrono::steady_clock;

// The device path of a port name: a bare name such as "ttyUSB0" lives under /dev.
std::string DevicePath(const std::string& name) {
  return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

std::optional<speed_t> SpeedOf(int rate) {
  switch (rate) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return std::nullopt;
  }
}

// A hang-up or error on the descriptor means that the device has gone away.
constexpr short kGoneEvents = POLLHUP | POLLERR | POLLNVAL;

class TPosixSerialPort final : public ISerialPort {
 public:
  explicit TPosixSerialPort(int fd) : fd_(fd) {}
  TPosixSerialPort(const TPosixSerialPort&) = delete;
  TPosixSerialPort& operator=(const TPosixSerialPort&) = delete;

  ~TPosixSerialPort() override {
    // Leave the device openable for others (a pty stays open on its far side); the flock goes
    // with the descriptor.
    if (exclusive_) ioctl(fd_, TIOCNXCL);
    close(fd_);
  }

  void SetExclusive() { exclusive_ = true; }

  // A POSIX tty keeps no error state that blocks reading or writing; what is left to find out is
  // whether the device is still there.
  bool ClearErrors() override {
    const auto ev = WaitFor(fd_, 0, Clock::now());
    return ev && (*ev & kGoneEvents) == 0;
  }

  // Discards what has arrived and not been read. Bytes already written stay on their way: a
  // POSIX write returns once the bytes are queued, not once they are sent, and flushing the output
  // queue would throw away a frame that was just written without an answer (the logger would never
  // see it; on a pseudo-terminal it takes whatever the far side has not read yet).
  bool Purge() override { return tcflush(fd_, TCIFLUSH) == 0; }

  bool Write(const std::uint8_t* data, std::size_t n, std::size_t& written) override {
    written = 0;
    // One deadline for the whole write: 1 ms per byte.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutPerByteMs * n);
    while (written < n) {
      const ssize_t r = write(fd_, data + written, n - written);
      if (r > 0) {
        written += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno != EAGAIN) return false;
      const auto ev = WaitFor(fd_, POLLOUT, deadline);
      if (!ev || (*ev & kGoneEvents) != 0) return false;
      if (*ev == 0) return true;  // the write timeout: a short count
    }
    return true;
  }

  bool Read(std::uint8_t* data, std::size_t n, std::size_t& received) override {
    received = 0;
    // One deadline for the whole read: 200 ms plus 1 ms per byte asked for.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(kReadTimeoutBaseMs + static_cast<long>(n));
    while (received < n) {
      const auto ev = WaitFor(fd_, POLLIN, deadline);
      if (!ev) return false;
      if (*ev == 0) return true;              // the read timeout: a short count
      if ((*ev & POLLIN) == 0) return false;  // hang-up or error without data
      const ssize_t r = read(fd_, data + received, n - received);
      if (r > 0) {
        received += static_cast<std::size_t>(r);
      } else if (r == 0) {
        return false;  // readable, yet nothing: the device has gone away
      } else if (errno != EINTR && errno != EAGAIN) {
        return false;  // EIO and the like: the device has gone away
      }
    }
    return true;
  }

 private:
  int fd_;
  bool exclusive_ = false;
};

// Why a port held by another program cannot be had: the holders as far as they can be seen.
std::string HeldBy(const std::string& path, const TPortHolders& others) {
  if (!others.holders.empty()) return path + ": " + HoldersText(others.holders);
  return path + ": held by another program" +
         (others.bAllSeen ? std::string() : std::string("; ") + kHoldersUnseenText);
}

// What would give the user access to the device `path`: membership of the group that owns it, when
// that group may read and write it (as "dialout" may on most systems); otherwise only a change of
// the device's permissions.
std::string AccessHint(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
  if ((st.st_mode & kGroupReadWrite) != kGroupReadWrite) {
    return "; the device's group may not read and write it either";
  }
  const group* g = getgrgid(st.st_gid);
  const std::string groupName = g ? g->gr_name : std::to_string(st.st_gid);
  return "; the user must be a member of the group \"" + groupName + "\" that owns the device";
}

}  // namespace

TPortHandle OpenSystemPort(const std::string& name, int rate, std::string& problem) {
  const std::string path = DevicePath(name);
  const auto speed = SpeedOf(rate);
  if (!speed) {
    problem = "unsupported baud rate " + std::to_string(rate);
    return nullptr;
  }
  // Non-blocking so that an open never waits for carrier; no controlling terminal; not inherited
  // by programs we start.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    problem = path + ": " + std::strerror(err);
    if (err == EACCES || err == EPERM) {
      problem += AccessHint(path);
    } else if (err == EBUSY) {
      problem = HeldBy(path, FindPortHolders(path));
    }
    return nullptr;
  }
  auto port = std::make_unique<TPosixSerialPort>(fd);
  // Only a terminal device carries a serial line.
  if (!isatty(fd)) {
    problem = path + ": not a serial port";
    return nullptr;
  }
  // A program that holds the device open without any lock would share the logger's answers: the
  // port is refused as the exclusive open refuses it, before anything is set, naming the holder.
  if (const TPortHolders others = FindPortHolders(path); !others.holders.empty()) {
    problem = HeldBy(path, others);
    return nullptr;
  }
  // An advisory lock that root cannot bypass: a second opener of the port is refused.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    problem = errno == EWOULDBLOCK ? HeldBy(path, FindPortHolders(path))
                                   : path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Refuses any further open(2) of the device by programs that do not use flock (not root).
  if (ioctl(fd, TIOCEXCL) != 0) {
    problem = path + ": " + std::strerror(errno);
    return nullptr;
  }
  port->SetExclusive();

  // Start from the device's own settings, so that fields not named below keep valid values.
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    problem = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Raw bytes in both directions: no break, parity, CR/NL or XON/XOFF handling on input.
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF | IXANY);
  // Nothing added on output.
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // No echo, no line editing, no signals from received characters.
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // 8 data bits, no parity, 1 stop bit, no hardware flow control; ignore modem status, receive.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // A read of an empty queue reports EAGAIN, so that 0 bytes can only mean the device is gone.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  // The rate in both directions; everything above takes effect at once.
  if (cfsetispeed(&tio, *speed) != 0 || cfsetospeed(&tio, *speed) != 0 ||
      tcsetattr(fd, TCSANOW, &tio) != 0) {
    problem = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // RTS stays off and DTR is raised only now that the line settings are in force. A device
  // without modem lines (a pseudo-terminal) answers ENOTTY or EINVAL: there is nothing to set.
  const int rts = TIOCM_RTS;
  const int dtr = TIOCM_DTR;
  for (const auto& [request, bits] : {std::pair{TIOCMBIC, &rts}, std::pair{TIOCMBIS, &dtr}}) {
    if (ioctl(fd, request, bits) != 0 && errno != ENOTTY && errno != EINVAL) {
      problem = path + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  problem.clear();
  return port;
}
