// Time keeping of one update attempt: elapsed time, the estimate of the time remaining and the
// effective payload rate (image data bytes confirmed by the logger per second of programming).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using TCliClock = std::chrono::steady_clock;

struct TProgressEstimate {
  int iPercent = 0;
  std::int64_t iElapsedMs = 0;                // since the attempt started
  std::optional<std::int64_t> iRemainingMs;   // empty until the progress has moved
  std::optional<double> dPayloadBytesPerSec;  // empty before programming has taken time
};

class TProgressClock {
 public:
  // A new attempt starts; `bFormat` is bFormatAfterUpdate (the programming then fills only the
  // first half of the percentage range).
  void Start(TCliClock::time_point now, bool bFormat);
  // Programming begins (notification 26) with `iPayloadBytes` of image data to send.
  void ProgrammingBegins(TCliClock::time_point now, std::int64_t iPayloadBytes);
  // The memory format begins (notification 31): programming is over.
  void FormatBegins(TCliClock::time_point now);
  // The estimate when the percentage `iPercent` is reported at `now`.
  TProgressEstimate Progress(TCliClock::time_point now, int iPercent) const;

 private:
  TCliClock::time_point FStart{};
  std::optional<TCliClock::time_point> FProgramming;
  std::optional<TCliClock::time_point> FFormat;
  std::int64_t FiPayloadBytes = 0;
  bool FbFormat = false;
};

// "mm:ss", or "h:mm:ss" from one hour on.
std::string FormatDuration(std::int64_t iMs);
