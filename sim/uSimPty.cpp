/*
 * Opens a pseudo-terminal, keeps both of its ends and watches for closes of the port side. The
 * constructor works on local descriptors and moves them into the members only after the last step,
 * so a failure at any point leaves Valid() false. PortClosed() then readies the port for the next
 * tool.
 */
#include "sim/uSimPty.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

TSimPty::TSimPty() {
  TPosixFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.Valid()) {
    Fail("posix_openpt");
    return;
  }
  if (grantpt(master.Get()) != 0) {
    Fail("grantpt");
    return;
  }
  if (unlockpt(master.Get()) != 0) {
    Fail("unlockpt");
    return;
  }
  std::array<char, 128> name{};
  if (ptsname_r(master.Get(), name.data(), name.size()) != 0) {
    Fail("ptsname_r");
    return;
  }
  TPosixFd slave(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.Valid()) {
    Fail("open " + std::string(name.data()));
    return;
  }
  // Raw on the port side: no echo, no line editing, no translation of any byte, 8 data bits.
  termios tio{};
  if (tcgetattr(slave.Get(), &tio) != 0) {
    Fail("tcgetattr");
    return;
  }
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(slave.Get(), TCSANOW, &tio) != 0) {
    Fail("tcsetattr");
    return;
  }
  // The logger's end never blocks the serving loop.
  const int flags = fcntl(master.Get(), F_GETFL);
  if (flags < 0 || fcntl(master.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    Fail("fcntl");
    return;
  }
  // Both kinds of close are watched, since a tool may have opened the port for reading only.
  TPosixFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch.Valid() ||
      inotify_add_watch(watch.Get(), name.data(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    Fail("inotify");
    return;
  }
  FsPath = name.data();
  FSlave = std::move(slave);
  FWatch = std::move(watch);
  FMaster = std::move(master);
}

void TSimPty::PortClosed() {
  std::array<char, 4096> notices;
  // Reads until the non-blocking descriptor is empty; a notice left behind would make the next
  // poll return at once.
  while (read(FWatch.Get(), notices.data(), notices.size()) > 0) {
  }
  ioctl(FSlave.Get(), TIOCNXCL);
}

void TSimPty::Fail(const std::string& sCall) {
  // errno must still be that of the failed call, so call this directly after it.
  FsError = sCall + ": " + std::strerror(errno);
}
