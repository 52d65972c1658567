// What the station knows of one logger's update, taken from the JSON objects that its
// travik-update child writes: phase, progress, time left, and how it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "record/uJsonLine.h"

using TStationClock = std::chrono::steady_clock;

// How a child that did not say its outcome ended: "exit status N" or "killed by signal N", from its
// status (128 + the signal when a signal ended it); on Windows "exit status N", "killed" (by the
// station) or "exit code 0xC0000005" (a crash).
std::string HowEnded(int iStatus);

struct TStationUpdate {
  std::string sPort;
  std::string sSerial;  // USB serial number of the port; empty when it has none
  std::string sPhase = "starting";
  int iPercent = 0;
  std::optional<std::int64_t> iRemainingMs;
  int iAttempts = 0;
  TStationClock::time_point started = TStationClock::now();
  std::optional<TStationClock::time_point> ended;

  // Set from the child's outcome object.
  bool bOutcome = false;
  int iOutcomeStatus = -1;
  std::string sInfo;

  // Set when the child has ended and was reaped.
  std::optional<int> iExitStatus;

  // Takes one of the child's objects ("start", "notification" or "outcome").
  void Take(const TJson& object);
  // The child ended with `iStatus` (128 + signal when a signal ended it); `sLastErr` is the last
  // line it wrote to stderr. Without an outcome object it did not finish its update: failed.
  void Ended(int iStatus, const std::string& sLastErr);

  bool Finished() const { return iExitStatus.has_value(); }
  // Succeeded: an outcome with status 0, and the program ended with 0 too.
  bool Passed() const { return bOutcome && iOutcomeStatus == 0 && iExitStatus == 0; }
  int Repeats() const { return iAttempts > 0 ? iAttempts - 1 : 0; }
  std::int64_t DurationMs() const;
};
