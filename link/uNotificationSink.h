// The channel through which a worker reports to whoever started it: (code, value) pairs, delivered
// in the order posted. Posting never waits for the reader.
#pragma once

class INotificationSink {
 public:
  virtual ~INotificationSink() = default;
  // Thread-safe; returns at once, whatever the reader does.
  virtual void Post(int code, int value) = 0;
};

// Notification codes.
namespace Notify {
inline constexpr int kDone = 0;            // final: the job completed; value = command number
inline constexpr int kProgress = 1;        // progress percentage 0..99
inline constexpr int kError = 10;          // final: value = error code (0 = not an EOrv)
inline constexpr int kEchoMismatch = 11;   // value = line whose echo differed
inline constexpr int kConversion = 12;     // value = line that is no valid HEX record
inline constexpr int kRepeat = 13;         // final: the tries ran out; value = command number
inline constexpr int kClass = 20;          // device class word
inline constexpr int kBootVersion = 21;    // boot-loader version word
inline constexpr int kPlatform = 22;       // platform code
inline constexpr int kPrint = 23;          // print code
inline constexpr int kInfo = 24;           // info word
inline constexpr int kUpdateClass = 25;    // update class
inline constexpr int kProgramming = 26;    // programming begins; value = command number
inline constexpr int kCheckImage = 27;     // value = image being compared
inline constexpr int kFormat = 31;         // format of the measurement memory begins
inline constexpr int kVectorTable = 40;    // 0 held back, 1 sent
}  // namespace Notify
