#include "ui/uProgressClock.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "update/uTravikCommThread.h"

namespace {

constexpr int kLastPercent = 99;  // the worker's progress stops here; 100 is the end
constexpr int kDataBytes = 64;
// Characters on the line: a data record and its echo; a command frame and its answer; a frame
// sent without answer; the finish record (a request record of one data byte), which has none.
constexpr double kRecordExchangeChars = 2 * 139;
constexpr double kFrameChars = 8;
constexpr double kFrameExchangeChars = 2 * kFrameChars;
constexpr double kFinishRecordChars = 13;
// The line runs at kBaudRate with 10 bits a character.
constexpr double kLineCharUs = 10.0 * 1e6 / kBaudRate;
// The progress total of the format: done runs from 1023 to 2046 over the 1024 blocks.
constexpr std::int64_t kFormatDoneFirst = kFormatBlocks - 1;
constexpr std::int64_t kFormatTotal = 2 * kFormatDoneFirst;

// How long characters take on the line, and what every exchange takes beyond them (the logger's
// turn-around, the latency of a USB serial adapter).
struct TLineTiming {
  double charUs = 0;
  double exchangeUs = 0;  // beyond the characters, per exchange with an answer

  double Exchange(double chars) const { return chars * charUs + exchangeUs; }
  double Send(double chars) const { return chars * charUs; }
};

// The timing that record exchanges of `usPerRecord` show. What a record takes beyond its line time
// at the line's rate is the delay of every exchange. A record faster than the line (a USB device
// that ignores the rate) tells no such delay: the characters then share the whole time.
TLineTiming FromRecords(double usPerRecord) {
  const double lineUs = kRecordExchangeChars * kLineCharUs;
  if (usPerRecord >= lineUs) return {kLineCharUs, usPerRecord - lineUs};
  return {usPerRecord / kRecordExchangeChars, 0};
}

double UsBetween(TUpdateClock::time_point from, TUpdateClock::time_point to) {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

std::int64_t Ms(double us) {
  return std::max<std::int64_t>(0, std::int64_t(us / 1000.0 + 0.5));
}

// The worker reports a percentage when done * 99 / total first reaches it: the smallest such done.
std::int64_t FirstDone(int iPercent, std::int64_t total) {
  return (std::int64_t{iPercent} * total + kLastPercent - 1) / kLastPercent;
}

// After the last record: the wait, the finish record, the restart wait and the identify exchange.
double FinishUs(const TLineTiming& line) {
  return 1000.0 * (kBeforeFinishPauseMs + kRestartPauseMs) + line.Send(kFinishRecordChars) +
         line.Exchange(kFrameExchangeChars);
}

// After the last format block: the end frame and its wait, the closing frame and its wait.
double FormatEndUs(const TLineTiming& line) {
  return 1000.0 * (kFormatCommandPauseMs + kClosingPauseMs) + line.Exchange(kFrameExchangeChars) +
         line.Send(kFrameChars);
}

// A format block: its frame and one status poll, each with an answer.
double FormatBlockUs(const TLineTiming& line) {
  return 2 * line.Exchange(kFrameExchangeChars);
}

// The whole memory format: the begin frame and its wait, the blocks, the end.
double FormatUs(const TLineTiming& line) {
  return 1000.0 * kFormatCommandPauseMs + line.Exchange(kFrameExchangeChars) +
         kFormatBlocks * FormatBlockUs(line) + FormatEndUs(line);
}

}  // namespace

void TProgressClock::Start(TUpdateClock::time_point now, bool bFormat) {
  *this = TProgressClock{};
  FStart = now;
  FbFormat = bFormat;
}

void TProgressClock::ProgrammingBegins(TUpdateClock::time_point now, TImageShape image) {
  FProgramming = now;
  FImage = image;
}

void TProgressClock::VectorTable(int value) {
  FbVectorHeld = value == 0;
}

void TProgressClock::FormatBegins(TUpdateClock::time_point now) {
  FFormat = now;
}

std::int64_t TProgressClock::ElapsedMs(TUpdateClock::time_point now) const {
  return Ms(UsBetween(FStart, now));
}

TProgressEstimate TProgressClock::Progress(TUpdateClock::time_point now, int iPercent) const {
  TProgressEstimate e;
  e.iPercent = iPercent;
  e.iElapsedMs = ElapsedMs(now);
  if (!FProgramming || iPercent <= 0 || FImage.iLines <= 0) return e;
  return FFormat ? DuringFormat(now, e) : DuringProgramming(now, e);
}

TProgressEstimate TProgressClock::DuringProgramming(TUpdateClock::time_point now,
                                                    TProgressEstimate e) const {
  const std::int64_t lines = FImage.iLines;
  const std::int64_t total = FbFormat ? 2 * lines : lines;
  // The report for line k comes after line k: k + 1 lines are through.
  const std::int64_t linesDone = std::min(FirstDone(e.iPercent, total) + 1, lines);
  // The records among them, spread like the lines; the held vector-table record goes out last.
  const double sent =
      double(linesDone) * FImage.iRecords / double(lines) - (FbVectorHeld ? 1.0 : 0.0);
  const double programmingUs = UsBetween(*FProgramming, now);
  if (sent < 1.0 || programmingUs <= 0) return e;

  const double usPerRecord = programmingUs / sent;
  const TLineTiming line = FromRecords(usPerRecord);
  double remainingUs = (FImage.iRecords - sent) * usPerRecord + FinishUs(line);
  if (FbFormat) remainingUs += FormatUs(line);
  e.iRemainingMs = Ms(remainingUs);
  e.dPayloadBytesPerSec = sent * kDataBytes * 1e6 / programmingUs;
  return e;
}

TProgressEstimate TProgressClock::DuringFormat(TUpdateClock::time_point now,
                                               TProgressEstimate e) const {
  // The report for block i comes after its block frame: i + 1 blocks are under way.
  const std::int64_t blocks = std::clamp<std::int64_t>(
      FirstDone(e.iPercent, kFormatTotal) - kFormatDoneFirst + 1, 1, kFormatBlocks);
  const double formatUs = UsBetween(*FFormat, now);
  const double usPerBlock = formatUs / double(blocks);
  // A block is two frame exchanges; the closing frame, sent alone, half of one.
  const TLineTiming line{usPerBlock / (4 * kFrameExchangeChars), usPerBlock / 4};
  e.iRemainingMs = Ms((kFormatBlocks - blocks) * usPerBlock + FormatEndUs(line));
  // The rate of the whole programming pass.
  const double programmingUs = UsBetween(*FProgramming, *FFormat);
  if (programmingUs > 0) {
    e.dPayloadBytesPerSec = double(FImage.iRecords) * kDataBytes * 1e6 / programmingUs;
  }
  return e;
}

std::string FormatDuration(std::int64_t iMs) {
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
