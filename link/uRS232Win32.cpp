// The Win32 back end of the port layer: a COM port opened as "\\.\" + name through kernel32's
// serial communications calls, synchronous reads and writes bounded by the port's timeouts.
#include <windows.h>

#include <limits>
#include <string>

#include "link/uRS232Backend.h"
#include "link/uWin32Handle.h"
#include "link/uWin32Text.h"

namespace {

// The driver's recommended input and output queue sizes; an exchange never has more than 255
// bytes in flight.
constexpr DWORD kQueueBytes = 1000;

// Every character of the device-control block that the line does not use is a space.
constexpr char kUnusedChar = 0x20;

// The DCB as the link fills it: 28 bytes on every Windows (a 32-bit flag word of bit fields).
static_assert(sizeof(DCB) == 28, "the device-control block is 28 bytes long");

// The error code and the system's text for it.
std::string ErrorText(DWORD code) {
  const std::string text = SystemMessage(code);
  return "error " + std::to_string(code) + (text.empty() ? "" : " (" + text + ")");
}

// The whole block, field by field, without reading the port's current state first.
DCB LineSettings(int rate) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = static_cast<DWORD>(rate);
  // Only fBinary is set in the flag word: no parity test, no CTS/DSR/XON/XOFF flow control, no
  // automatic DTR or RTS control (RTS stays off), no error or null character handling, no abort
  // on error.
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = 0;
  dcb.fDummy2 = 0;
  dcb.wReserved = 0;
  dcb.XonLim = 0;
  dcb.XoffLim = 0;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = kUnusedChar;
  dcb.XoffChar = kUnusedChar;
  dcb.ErrorChar = kUnusedChar;
  dcb.EofChar = kUnusedChar;
  dcb.EvtChar = kUnusedChar;
  dcb.wReserved1 = 0;
  return dcb;
}

// A read of n bytes returns when they are in or 200 + n ms after it began; a write of n bytes
// takes at most n ms. The interval timeout between two bytes is not used.
COMMTIMEOUTS LinkTimeouts() {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 0;
  timeouts.ReadTotalTimeoutMultiplier = 1;
  timeouts.ReadTotalTimeoutConstant = kReadTimeoutBaseMs;
  timeouts.WriteTotalTimeoutMultiplier = kWriteTimeoutPerByteMs;
  timeouts.WriteTotalTimeoutConstant = 0;
  return timeouts;
}

class TWin32SerialPort final : public ISerialPort {
 public:
  explicit TWin32SerialPort(HANDLE handle) : FhPort(handle) {}
  TWin32SerialPort(const TWin32SerialPort&) = delete;
  TWin32SerialPort& operator=(const TWin32SerialPort&) = delete;

  // The flags and the status that come back are not looked at; what counts is that a pending
  // line error no longer blocks reading and writing.
  bool ClearErrors() override {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(FhPort.Get(), &errors, &status) != 0;
  }

  // Both queues: a synchronous write has completed when it returns, so nothing the link wrote is
  // still waiting in the output queue by the time the next exchange purges.
  bool Purge() override { return PurgeComm(FhPort.Get(), PURGE_TXCLEAR | PURGE_RXCLEAR) != 0; }

  bool Write(const std::uint8_t* data, std::size_t n, std::size_t& written) override {
    written = 0;
    if (n > std::numeric_limits<DWORD>::max()) return false;
    DWORD count = 0;
    const BOOL ok = WriteFile(FhPort.Get(), data, static_cast<DWORD>(n), &count, nullptr);
    written = count;
    return ok != 0;
  }

  bool Read(std::uint8_t* data, std::size_t n, std::size_t& received) override {
    received = 0;
    if (n > std::numeric_limits<DWORD>::max()) return false;
    DWORD count = 0;
    const BOOL ok = ReadFile(FhPort.Get(), data, static_cast<DWORD>(n), &count, nullptr);
    received = count;
    return ok != 0;
  }

 private:
  TWin32Handle FhPort;
};

}  // namespace

TPortHandle OpenSystemPort(const std::string& name, int rate, std::string& problem) {
  const std::wstring path = L"\\\\.\\" + Widen(name);
  // Exclusive (share mode 0), for synchronous reads and writes.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    switch (err) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        problem = name + ": no such port";
        break;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        problem = name + ": held by another program";
        break;
      default:
        problem = name + ": " + ErrorText(err);
    }
    return nullptr;
  }
  auto port = std::make_unique<TWin32SerialPort>(handle);
  const auto failed = [&](const char* call) {
    problem = name + ": " + call + " failed, " + ErrorText(GetLastError());
    return nullptr;
  };

  DCB dcb = LineSettings(rate);
  if (!SetCommState(handle, &dcb)) return failed("SetCommState");
  if (!SetupComm(handle, kQueueBytes, kQueueBytes)) return failed("SetupComm");
  COMMTIMEOUTS timeouts = LinkTimeouts();
  if (!SetCommTimeouts(handle, &timeouts)) return failed("SetCommTimeouts");
  // DTR is raised only now that the block above has turned automatic DTR control off. A device
  // without modem lines (a pseudo-terminal behind Wine, some virtual ports) answers "not
  // supported": there is no line to raise, which is no failure.
  if (!EscapeCommFunction(handle, SETDTR) && GetLastError() != ERROR_NOT_SUPPORTED) {
    return failed("EscapeCommFunction");
  }
  problem.clear();
  return port;
}
