// POSIX: an open file descriptor (a file, a pipe, a pseudo-terminal, a signalfd), closed when it
// goes out of scope. -1, what open() and its kin give when they fail, is no descriptor.
#pragma once

#ifndef _WIN32

#include <unistd.h>

#include <utility>

class TPosixFd {
 public:
  TPosixFd() = default;
  explicit TPosixFd(int fd) : FiFd(fd) {}
  ~TPosixFd() { Reset(); }
  TPosixFd(TPosixFd&& other) noexcept : FiFd(other.Release()) {}
  TPosixFd& operator=(TPosixFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TPosixFd(const TPosixFd&) = delete;
  TPosixFd& operator=(const TPosixFd&) = delete;

  int Get() const { return FiFd; }
  bool Valid() const { return FiFd >= 0; }
  // Gives the descriptor up without closing it; this holds none afterwards.
  [[nodiscard]] int Release() { return std::exchange(FiFd, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void Reset(int fd = -1) {
    if (FiFd >= 0 && FiFd != fd) close(FiFd);
    FiFd = fd;
  }

 private:
  int FiFd = -1;
};

#endif
