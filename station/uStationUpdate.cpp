/*
 * Folds a child's JSON objects into the state of one update. Take moves the phase, percentage and
 * time left along as objects arrive; Ended runs once the child is gone and settles the final phase
 * from both the outcome object and the process status. HowEnded words that status for a child that
 * left no outcome.
 */
#include "station/uStationUpdate.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "link/uNotificationSink.h"

namespace {

// The phase that a notification starts; nullptr for one that changes none.
const char* PhaseOf(int code) {
  switch (code) {
    case Notify::kClass:
    case Notify::kBootVersion:
      return "identify";
    case Notify::kPlatform:
    case Notify::kPrint:
    case Notify::kInfo:
    case Notify::kUpdateClass:
      return "read info";
    case Notify::kCheckImage:
      return "select image";
    case Notify::kProgramming:
      return "programming";
    case Notify::kEchoMismatch:
      return "programming error";
    case Notify::kRepeat:
      return "repeat";
    case Notify::kFormat:
      return "format";
    default:
      return nullptr;
  }
}

}  // namespace

#ifdef _WIN32
std::string HowEnded(int iStatus) {
  // Windows has no signals. QProcess::kill ends a process with this code; a crash with a system
  // status such as 0xC0000005 (an access violation), which reads best in hex.
  constexpr int kKilledCode = 0xF291;
  // Negative and larger values go to hex, so the killed code must be tested first.
  constexpr int kLargestPlainStatus = 0xFF;
  if (iStatus == kKilledCode) return "killed";
  if (iStatus >= 0 && iStatus <= kLargestPlainStatus)
    return "exit status " + std::to_string(iStatus);
  std::array<char, 16> hex{};
  std::snprintf(hex.data(), hex.size(), "0x%08X", static_cast<unsigned>(iStatus));
  return std::string("exit code ") + hex.data();
}
#else
std::string HowEnded(int iStatus) {
  // 137 reads "killed by signal 9"; 128 itself is still an exit status.
  constexpr int kSignalBase = 128;
  return iStatus > kSignalBase ? "killed by signal " + std::to_string(iStatus - kSignalBase)
                               : "exit status " + std::to_string(iStatus);
}
#endif

void TStationUpdate::Take(const TJson& object) {
  const std::string type = JsonString(object, "type").value_or("");
  if (type == "start") {
    // The count grows with every start: after 1, an "attempt" of 3 gives 3, while a missing or
    // repeated 1 gives 2.
    iAttempts = std::max(iAttempts + 1, JsonInt(object, "attempt").value_or(iAttempts + 1));
    sPhase = iAttempts > 1 ? "connect (repeat " + std::to_string(iAttempts - 1) + ")" : "connect";
    iRemainingMs.reset();
  } else if (type == "notification") {
    const int code = JsonInt(object, "code").value_or(-1);
    // A code without a phase, or a missing one (-1), leaves the phase as it was.
    if (const char* phase = PhaseOf(code)) sPhase = phase;
    if (JsonMember(object, "percent") != nullptr) {
      // An unreadable percentage keeps the last one, but a missing remaining_ms clears the time
      // left.
      iPercent = JsonInt(object, "percent").value_or(iPercent);
      iRemainingMs = JsonInt64(object, "remaining_ms");
    }
    if (code == Notify::kDone) {
      iPercent = 100;
      iRemainingMs.reset();
    }
  } else if (type == "outcome") {
    bOutcome = true;
    // An outcome without a status counts as failed.
    iOutcomeStatus = JsonInt(object, "exit_status").value_or(-1);
    sInfo = JsonString(object, "info").value_or("");
    sPhase = iOutcomeStatus == 0 ? "done" : "failed";
    iRemainingMs.reset();
  }
}

void TStationUpdate::Ended(int iStatus, const std::string& sLastErr) {
  iExitStatus = iStatus;
  ended = TStationClock::now();
  iRemainingMs.reset();
  // Passed reads iExitStatus, set above: an outcome of 0 from a child that exited with 1 turns
  // from "done" to "failed".
  if (bOutcome) {
    sPhase = Passed() ? "done" : "failed";
    return;
  }
  sPhase = "failed";
  sInfo = "travik-update ended without an outcome (" + HowEnded(iStatus) + ")";
  if (!sLastErr.empty()) sInfo += ": " + sLastErr;
}

std::int64_t TStationUpdate::DurationMs() const {
  // Grows with each call until Ended fixes the end.
  const auto end = ended.value_or(TStationClock::now());
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - started).count();
}
