/*
 * Turns the times of an attempt's stages into elapsed time, time left and payload rate. Start
 * comes first, then ProgrammingBegins and, with a format, FormatBegins; Progress only reads what
 * they stored.
 */
#include "cli/uCliProgress.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr int kLastPercent = 99;  // the worker's progress stops here; 100 is the end
constexpr int kDonePercent = 100;

std::int64_t MsBetween(TCliClock::time_point from, TCliClock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::int64_t UsBetween(TCliClock::time_point from, TCliClock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

}  // namespace

// The fresh object drops the stage times of an earlier attempt, which Progress would otherwise go
// on using.
void TProgressClock::Start(TCliClock::time_point now, bool bFormat) {
  *this = TProgressClock{};
  FStart = now;
  FbFormat = bFormat;
}

void TProgressClock::ProgrammingBegins(TCliClock::time_point now, std::int64_t iPayloadBytes) {
  FProgramming = now;
  FiPayloadBytes = iPayloadBytes;
}

void TProgressClock::FormatBegins(TCliClock::time_point now) {
  FFormat = now;
}

TProgressEstimate TProgressClock::Progress(TCliClock::time_point now, int iPercent) const {
  TProgressEstimate estimate;
  estimate.iPercent = iPercent;
  estimate.iElapsedMs = MsBetween(FStart, now);
  // Also keeps the division by iPercent below from dividing by zero.
  if (!FProgramming || iPercent <= 0) return estimate;

  const std::int64_t sinceProgrammingUs = UsBetween(*FProgramming, now);
  // Assumes an even pace: 20 s of programming at 25 percent give 20 * 75 / 25 = 60 s left.
  estimate.iRemainingMs = sinceProgrammingUs * (kDonePercent - iPercent) / iPercent / 1000;

  // The share of the image sent so far: with the format the programming ends near 49 percent.
  const double share =
      FFormat ? 1.0 : std::min(1.0, double(iPercent) * (FbFormat ? 2 : 1) / kLastPercent);
  // The span ends where the format begins, so the rate stays fixed from then on. Without a format,
  // 99000 bytes at 33 percent after 30 s give 33000 / 30 = 1100 B/s.
  const std::int64_t programmingUs = UsBetween(*FProgramming, FFormat.value_or(now));
  if (programmingUs > 0) {
    estimate.dPayloadBytesPerSec = double(FiPayloadBytes) * share * 1e6 / double(programmingUs);
  }
  return estimate;
}

std::string FormatDuration(std::int64_t iMs) {
  // Negative times count as zero, and part seconds are cut off: 59999 ms gives 00:59.
  const std::int64_t s = std::max<std::int64_t>(iMs, 0) / 1000;
  std::array<char, 32> text{};
  if (s >= 3600) {
    std::snprintf(text.data(), text.size(), "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(text.data(), text.size(), "%02lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  }
  return text.data();
}
