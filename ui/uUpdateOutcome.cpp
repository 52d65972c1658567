/*
 * Maps the final notification of an update to an exit status, with a separate status and text for
 * an update stopped by its repeat limit.
 */
#include "ui/uUpdateOutcome.h"

#include <array>

#include "link/uCommThread.h"
#include "link/uNotificationSink.h"

namespace {

constexpr std::array kRunErrors = {Err::kPortNotReady,      Err::kPortIo,      Err::kCancelled,
                                   Err::kNoUpdateForLogger, Err::kRefused,     Err::kLastLineWrong,
                                   Err::kConversion,        Err::kProgramming, Err::kNotSuccessful,
                                   Err::kInvalidAnswer,     Err::kNoImage,     Err::kFormat,
                                   Err::kReadInfoOnly};

}  // namespace

int ExitStatus(int code, int value, bool bReadInfo) {
  if (code == Notify::kDone) return kExitSuccess;
  if (code != Notify::kError) return kExitFatal;
  // Must precede the loop: kReadInfoOnly is also in kRunErrors, so without bReadInfo it is
  // returned as its own status.
  if (value == Err::kReadInfoOnly && bReadInfo) return kExitSuccess;
  for (const int error : kRunErrors) {
    if (error == value) return value;
  }
  return kExitFatal;
}

int RepeatsExhaustedStatus(int code) {
  return code == Notify::kRepeat ? Err::kTriesExhausted : Err::kProgramming;
}

std::string RepeatsExhaustedText(int code, int iRepeats) {
  // Code 13 after 3 repeats gives "Aborted because communication error after 3 repeats!"; any
  // other code reads as a programming error.
  const char* cause = code == Notify::kRepeat ? "communication" : "programming";
  return std::string("Aborted because ") + cause + " error after " + std::to_string(iRepeats) +
         " repeats!";
}
