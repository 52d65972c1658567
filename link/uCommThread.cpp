#include "link/uCommThread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "link/uGlobals.h"
#include "update/uFlash.h"

namespace {

// Bytes of a command frame and of an answer frame: command or status, six data bytes, CRC-8.
constexpr std::size_t kFrameBytes = 8;
// The logger sets this bit in the status byte of an answer to refuse the command.
constexpr std::uint8_t kRefusedBit = 0x20;
// Frame byte 0 carries the command number with bit 7 set.
constexpr std::uint8_t kCommandBit = 0x80;
// The record exchange states its lengths in 8-bit counts: a longer line cannot be sent whole.
constexpr std::size_t kMaxRecordLineChars = 255;

// The standard table of CRC-8/MAXIM-DOW: the reflected polynomial 0x8C applied to each index.
constexpr std::array<std::uint8_t, 256> MakeCrc8Table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
    table[i] = static_cast<std::uint8_t>(crc);
  }
  return table;
}
constexpr auto kCrc8Table = MakeCrc8Table();

}  // namespace

std::uint8_t Crc8(const std::uint8_t* bytes, std::uint16_t count) {
  std::uint8_t crc = 0;
  for (std::uint16_t i = 0; i < count; ++i) crc = kCrc8Table[crc ^ bytes[i]];
  return crc;
}

void TWorkerEnv::DefaultSleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TCommThread::TCommThread(INotificationSink& hWindow, std::int32_t cmd, std::string sPort,
                         TWorkerEnv env)
    : FCmd(cmd), FhWindow(hWindow), FsPort(std::move(sPort)), FEnv(std::move(env)) {}

TCommThread::~TCommThread() = default;

void TCommThread::Resume(std::unique_ptr<TCommThread> worker) {
  std::thread([worker = std::move(worker)]() mutable {
    // The sink outlives the worker; the object must be gone before its final notification is out.
    INotificationSink& sink = worker->FhWindow;
    const auto [code, value] = worker->Execute();
    worker.reset();
    sink.Post(code, value);
  }).detach();
}

std::pair<int, int> TCommThread::Execute() {
  try {
    FhPort = FEnv.openPort(FsPort, kBaudRate);
    if (!FhPort) throw EOrv(Err::kPortNotReady);
    // Closes the port however the job ends, before the exception reaches the mapping below.
    struct PortGuard {
      TCommThread& worker;
      ~PortGuard() { worker.ClosePort(); }
    } guard{*this};

    ResetProgress();
    for (int wake = 0; wake < 2; ++wake) {
      SendCommand(false, kWakeCommand, 0, 0, 0, 0, 0, 0);
      Sleep(kWakePauseMs);
    }
    RunSequence();
  } catch (const EOrv& e) {
    if (e.iException == Err::kTriesExhausted) return {Notify::kRepeat, FCmd};
    return {Notify::kError, e.iException};
  } catch (...) {
    return {Notify::kError, Err::kFatal};
  }
  return {Notify::kDone, FCmd};
}

bool TCommThread::ExchangeFrame(bool bReadAnswer) {
  if (!FhPort || !FhPort->ClearErrors()) throw EOrv(Err::kPortIo, "ClearCommError");
  if (!FhPort->Purge()) throw EOrv(Err::kPortIo, "PurgeComm");
  std::size_t written = 0;
  if (!FhPort->Write(FTxBuffer.data(), kFrameBytes, written)) throw EOrv(Err::kPortIo, "WriteFile");
  if (written < kFrameBytes) return false;
  if (!bReadAnswer) return true;
  std::size_t received = 0;
  if (!FhPort->Read(FRxBuffer.data(), kFrameBytes, received)) throw EOrv(Err::kPortIo, "ReadFile");
  if (received < kFrameBytes) return false;
  if (Crc8(FRxBuffer.data(), kFrameBytes - 1) != FRxBuffer[kFrameBytes - 1]) return false;
  if (FRxBuffer[0] & kRefusedBit) throw EOrv(Err::kRefused, "ORV Exception!");
  return true;
}

bool TCommThread::SendCommand(bool bReadAnswer, std::uint8_t cmd, std::uint8_t p1, std::uint8_t p2,
                              std::uint8_t p3, std::uint8_t p4, std::uint8_t p5, std::uint8_t p6) {
  if (cmd == kWakeCommand) {
    // The wake frame: eight zero bytes, no command and no CRC.
    std::fill_n(FTxBuffer.begin(), kFrameBytes, 0);
  } else {
    FTxBuffer[0] = cmd | kCommandBit;
    FTxBuffer[1] = p1;
    FTxBuffer[2] = p2;
    FTxBuffer[3] = p3;
    FTxBuffer[4] = p4;
    FTxBuffer[5] = p5;
    FTxBuffer[6] = p6;
    FTxBuffer[7] = Crc8(FTxBuffer.data(), kFrameBytes - 1);
  }
  for (int attempt = 1;; ++attempt) {
    if (bCancel) throw EOrv(Err::kCancelled);
    if (ExchangeFrame(bReadAnswer)) return true;
    if (attempt == kTries) throw EOrv(Err::kTriesExhausted);
    Sleep(kRetryPauseMs);
  }
}

bool TCommThread::ExchangeRecord(const std::string& line, std::uint8_t L) {
  FRxCnt = 0;
  if (!FhPort || !FhPort->ClearErrors()) throw EOrv(Err::kPortIo, "ClearCommError");
  if (!FhPort->Purge()) throw EOrv(Err::kPortIo, "PurgeComm");
  // A line whose length does not fit the 8-bit count would go out cut short: refuse it unsent.
  if (line.size() > kMaxRecordLineChars) throw EOrv(Err::kPortIo, "WriteFile <> txCnt");
  std::size_t written = 0;
  if (!FhPort->Write(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), written)) {
    throw EOrv(Err::kPortIo, "WriteFile");
  }
  if (written != line.size()) throw EOrv(Err::kPortIo, "WriteFile <> txCnt");
  if (L == 0) return true;
  // The colon, then count, address high, address low, type, L data bytes and checksum as hex
  // pairs. Counted in full: the buffer holds the longest answer (2 * 255 + 11 characters).
  const std::int32_t pairs = L + 5;
  const std::size_t expected = 1 + 2 * static_cast<std::size_t>(pairs);
  std::size_t received = 0;
  if (!FhPort->Read(FRxBuffer.data(), expected, received)) throw EOrv(Err::kPortIo, "ReadFile");
  FRxCnt = static_cast<std::int32_t>(expected);
  if (received < expected) return false;
  // The first character (the colon) is not checked; the pairs must sum to 0.
  return HexChecksum(reinterpret_cast<const char*>(FRxBuffer.data()) + 1, pairs) == 0;
}

bool TCommThread::SendRecord(const std::string& line, std::uint8_t L, bool bRaise) {
  for (int attempt = 1;; ++attempt) {
    if (bCancel) throw EOrv(Err::kCancelled);
    if (ExchangeRecord(line, L)) return true;
    if (attempt == kTries) {
      if (bRaise) throw EOrv(Err::kTriesExhausted);
      return false;
    }
    Sleep(kRetryPauseMs);
  }
}

std::string TCommThread::ReceivedLine() const {
  return std::string(FRxBuffer.begin(), FRxBuffer.begin() + FRxCnt);
}

void TCommThread::ClosePort() {
  if (FhPort) CloseSerialPort(FhPort);
}

void TCommThread::ReportProgress(std::int32_t done, std::int32_t total) {
  // Widened so that done * 99 cannot overflow.
  std::int64_t pct = total == 0 ? 0 : std::int64_t{done} * 99 / total;
  if (pct < 0) pct = 0;
  if (pct > 99) pct = 99;
  if (pct != FnProgres) {
    FnProgres = static_cast<std::int32_t>(pct);
    PostNotification(Notify::kProgress, FnProgres);
  }
}

void TCommThread::ResetProgress() {
  FnProgres = 0;
}

void TCommThread::PostNotification(int code, int value) {
  FhWindow.Post(code, value);
}

void TCommThread::Sleep(int ms) {
  FEnv.sleep(ms);
}
