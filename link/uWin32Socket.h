// Windows: a Winsock socket, closed when it goes out of scope. INVALID_SOCKET, what socket() gives
// when it fails, is no socket and is not closed.
#pragma once

#ifdef _WIN32

#include <winsock2.h>

#include <utility>

class TWin32Socket {
 public:
  TWin32Socket() = default;
  explicit TWin32Socket(SOCKET socket) : FSocket(socket) {}
  ~TWin32Socket() {
    if (Valid()) closesocket(FSocket);
  }
  TWin32Socket(TWin32Socket&& other) noexcept
      : FSocket(std::exchange(other.FSocket, INVALID_SOCKET)) {}
  TWin32Socket& operator=(TWin32Socket&& other) noexcept {
    if (this != &other) {
      if (Valid()) closesocket(FSocket);
      FSocket = std::exchange(other.FSocket, INVALID_SOCKET);
    }
    return *this;
  }
  TWin32Socket(const TWin32Socket&) = delete;
  TWin32Socket& operator=(const TWin32Socket&) = delete;

  bool Valid() const { return FSocket != INVALID_SOCKET; }
  SOCKET Get() const { return FSocket; }

 private:
  SOCKET FSocket = INVALID_SOCKET;
};

#endif
