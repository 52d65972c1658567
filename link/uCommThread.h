// The worker: runs one job on the serial link on a thread of its own.
//
// It opens the port, wakes the logger with two all-zero frames, runs RunSequence (supplied by a
// derived class), closes the port and ends with exactly one final notification: 0 (done), 10 (an
// error code) or 13 (the tries of an exchange ran out). The object ends its own life when its
// thread ends; the final notification is posted after that, so nothing touches the object once it
// is out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "link/uExceptions1V0.h"
#include "link/uNotificationSink.h"
#include "link/uRS232.h"

// CRC-8/MAXIM-DOW (poly 0x31 reflected, init 0, no final XOR), by the 256-entry table.
std::uint8_t Crc8(const std::uint8_t* bytes, std::uint16_t count);

inline constexpr int kBaudRate = 9600;
inline constexpr int kTries = 5;
inline constexpr int kRetryPauseMs = 100;
inline constexpr int kWakePauseMs = 100;
inline constexpr std::uint8_t kWakeCommand = 255;

// Error codes raised as EOrv.
namespace Err {
inline constexpr int kFatal = 0;        // not an EOrv
inline constexpr int kPortNotReady = 10;
inline constexpr int kPortIo = 11;
inline constexpr int kCancelled = 20;
inline constexpr int kTriesExhausted = 30;
inline constexpr int kNoUpdateForLogger = 40;
inline constexpr int kRefused = 41;
inline constexpr int kLastLineWrong = 42;
inline constexpr int kConversion = 43;
inline constexpr int kProgramming = 44;
inline constexpr int kNotSuccessful = 45;
inline constexpr int kInvalidAnswer = 46;
inline constexpr int kNoImage = 47;
inline constexpr int kFormat = 60;
inline constexpr int kReadInfoOnly = 70;
}  // namespace Err

// What a worker takes from its surroundings; tests replace the port and make pauses instant.
struct TWorkerEnv {
  std::function<TPortHandle(const std::string& name, int rate)> openPort = OpenSerialPort;
  std::function<void(int ms)> sleep = [](int ms) { DefaultSleep(ms); };

  static void DefaultSleep(int ms);
};

class TCommThread {
 public:
  // Created suspended: the fields are set, no thread runs until Resume.
  TCommThread(INotificationSink& hWindow, std::int32_t cmd, std::string sPort, TWorkerEnv env = {});
  virtual ~TCommThread();
  TCommThread(const TCommThread&) = delete;
  TCommThread& operator=(const TCommThread&) = delete;

  // Starts the worker's thread. The thread owns the object: it runs Execute, destroys the object,
  // and then posts the final notification.
  static void Resume(std::unique_ptr<TCommThread> worker);

  // The job, on the calling thread: open, wake, RunSequence, close. Returns the final notification
  // (code, value) without posting it; every exception is consumed.
  std::pair<int, int> Execute();

 protected:
  // The job procedure: called with the port open and the logger woken; raises EOrv on failure.
  virtual void RunSequence() = 0;

  // One try of a command frame in FTxBuffer[0..7]; false = may be repeated.
  bool ExchangeFrame(bool bReadAnswer);
  // Builds the frame and makes up to five tries; raises 20 (cancel), 30 (tries out), 11, 41.
  bool SendCommand(bool bReadAnswer, std::uint8_t cmd, std::uint8_t p1, std::uint8_t p2,
                   std::uint8_t p3, std::uint8_t p4, std::uint8_t p5, std::uint8_t p6);
  // One try of a record line; L = data count of the expected answer record, 0 = read none.
  bool ExchangeRecord(const std::string& line, std::uint8_t L);
  // Up to five tries of ExchangeRecord; raises 30 when they run out and bRaise is set.
  bool SendRecord(const std::string& line, std::uint8_t L, bool bRaise);
  // The characters of the last answer record, the untested first one included.
  std::string ReceivedLine() const;
  // Closes the port if it is open; harmless twice.
  void ClosePort();

  // Posts notification 1 when the whole percentage (done * 99 / total, 0..99) changes.
  void ReportProgress(std::int32_t done, std::int32_t total);
  void ResetProgress();

  // Posts a notification to the creator; never waits.
  void PostNotification(int code, int value);
  // The pauses of the protocol go through here.
  void Sleep(int ms);

  std::int32_t FCmd;
  std::array<std::uint8_t, 1501> FTxBuffer{};
  std::array<std::uint8_t, 1501> FRxBuffer{};
  std::int32_t FRxCnt = 0;
  INotificationSink& FhWindow;
  std::string FsPort;
  TPortHandle FhPort;
  std::int32_t FnProgres = 0;
  TWorkerEnv FEnv;
};

// Creates a worker of class T and starts it.
template <class T>
void StartWorker(INotificationSink& hWindow, std::int32_t cmd, const std::string& sPort,
                 TWorkerEnv env = {}) {
  TCommThread::Resume(std::make_unique<T>(hWindow, cmd, sPort, std::move(env)));
}
