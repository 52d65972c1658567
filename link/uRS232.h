// The serial port: one small interface with one back end per system, chosen at build time: POSIX
// (uRS232Posix.cpp, a device path) and Win32 (uRS232Win32.cpp, a COM port name); on every system a
// port behind a serial server (uRS232Net.cpp, rfc2217:// or socket://).
//
// What the link relies on: an exclusive open; raw 8 data bits, no parity, 1 stop bit at the given
// rate, no flow control; DTR raised after the settings are applied, RTS off; a purge that discards
// unread input; a read of n bytes that returns as soon as n bytes are in or 200 + n ms after it
// began; a write of n bytes bounded by n ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ISerialPort {
 public:
  virtual ~ISerialPort() = default;
  // Clears a pending line-error state so that reading and writing go on. False on failure.
  virtual bool ClearErrors() = 0;
  // Discards every byte received and not yet read. False on failure. On POSIX bytes already
  // written are still sent (a write returns once they are queued); on Windows a write has completed
  // when it returns, and the driver's output queue is purged as well.
  virtual bool Purge() = 0;
  // Writes n bytes within n ms. False when the call fails; otherwise `written` holds the count
  // accepted, which may be short.
  virtual bool Write(const std::uint8_t* data, std::size_t n, std::size_t& written) = 0;
  // Reads up to n bytes; returns when n have arrived or 200 + n ms after it began. False when the
  // call fails (the device is gone); otherwise `received` holds the count, down to 0.
  virtual bool Read(std::uint8_t* data, std::size_t n, std::size_t& received) = 0;
};

// An open port, or nullptr: the invalid handle.
using TPortHandle = std::unique_ptr<ISerialPort>;

inline constexpr int kReadTimeoutBaseMs = 200;  // + 1 ms per byte asked for
inline constexpr int kWriteTimeoutPerByteMs = 1;
// Added to every read deadline of a port behind a serial server (rfc2217://, socket://): the way
// over the network and through the server. A server's small-packet delay alone can cost 40 ms on
// one answer, and a record's answer leaves about 50 ms of its deadline.
inline constexpr int kDefaultNetReadMarginMs = 100;
inline constexpr int kMaxNetReadMarginMs = 10000;
// The margin for network ports opened from now on, in ms (0 to kMaxNetReadMarginMs; a program sets
// it once from its options, before the first open). Local ports have none.
void SetNetReadMargin(int ms);
int NetReadMarginMs();

// Opens and configures the port `name`: a serial server's port, rfc2217://HOST:PORT or
// socket://HOST:PORT (link/uPortName.h); else on POSIX a device path (a name without "/" gets
// "/dev/" in front), on Windows a port name such as COM3 (UTF-8), opened as "\\.\" + name.
// The invalid handle on any failure; raises nothing.
TPortHandle OpenSerialPort(const std::string& name, int rate);
// Releases the port; the handle becomes invalid.
void CloseSerialPort(TPortHandle& handle);
// Why `name` cannot be opened now, in words for the operator (for example a missing permission,
// with the group that owns the device); empty when it can be opened.
std::string SerialPortProblem(const std::string& name);
