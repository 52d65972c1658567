// Time keeping of one update attempt: elapsed time, the estimate of the time remaining and the
// effective payload rate (image data bytes confirmed by the logger per second of programming).
//
// The time left follows the protocol. The records still to be sent take as long each as those sent
// so far. After them come the fixed waits of the finish (500 ms before the finish record, 2000 ms
// after it) and the identify exchange; with the memory format, its 1024 blocks (a block frame and
// at least one status poll each) and its own waits. Frames are timed from the records: their
// characters at the line's rate, and the delay beyond the line time that every record exchange
// shows. Once the format runs, its blocks so far time the rest.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

using TUpdateClock = std::chrono::steady_clock;

struct TProgressEstimate {
  int iPercent = 0;
  std::int64_t iElapsedMs = 0;                // since the attempt started
  std::optional<std::int64_t> iRemainingMs;   // empty until a record has been sent
  std::optional<double> dPayloadBytesPerSec;  // empty before programming has taken time
};

// The selected image as the programming pass goes through it.
struct TImageShape {
  int iLines = 0;    // record lines before the end line
  int iRecords = 0;  // data records among them that are sent, the vector-table record included
};

class TProgressClock {
 public:
  // A new attempt starts; `bFormat` is bFormatAfterUpdate (the programming then fills only the
  // first half of the percentage range, the memory format the second).
  void Start(TUpdateClock::time_point now, bool bFormat);
  // Programming begins (notification 26) with the selected image.
  void ProgrammingBegins(TUpdateClock::time_point now, TImageShape image);
  // Notification 40: the vector-table record is held back (0) or sent now, last (1).
  void VectorTable(int value);
  // The memory format begins (notification 31): programming is over.
  void FormatBegins(TUpdateClock::time_point now);
  // The estimate when the percentage `iPercent` is reported at `now`.
  TProgressEstimate Progress(TUpdateClock::time_point now, int iPercent) const;
  // The time since the attempt started.
  std::int64_t ElapsedMs(TUpdateClock::time_point now) const;

 private:
  TProgressEstimate DuringProgramming(TUpdateClock::time_point now, TProgressEstimate e) const;
  TProgressEstimate DuringFormat(TUpdateClock::time_point now, TProgressEstimate e) const;

  TUpdateClock::time_point FStart{};
  std::optional<TUpdateClock::time_point> FProgramming;
  std::optional<TUpdateClock::time_point> FFormat;
  TImageShape FImage;
  bool FbFormat = false;
  bool FbVectorHeld = false;  // held back and not sent yet
};

// "mm:ss", or "h:mm:ss" from one hour on.
std::string FormatDuration(std::int64_t iMs);
