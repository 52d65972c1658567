// How a run of travik-update ends: the exit status and the texts of the last lines.
#pragma once

#include <optional>
#include <string>

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitUsage = 2;

// Exit status after the final notification (code, value) of the last worker: 0 after 0; after 10
// the error code when it is one the program raises (10, 11, 20, 40 to 47, 60, 70), else 1; with
// `bReadInfo` the outcome 70 is the expected one and exits 0.
int ExitStatus(int code, int value, bool bReadInfo);

// Exit status when --max-repeats forbids one more repeat after the final notification
// (code, value): 30 after 13 (the tries ran out), 44 after error 44.
int RepeatsExhaustedStatus(int code);
// The last line in that case.
std::string RepeatsExhaustedText(int code, int iRepeats);

struct TOutcome {
  std::optional<int> iFinalCode;      // 0, 10 or 13; empty when no attempt was made
  std::optional<int> iErrorCode;      // value of 10, or 30 for 13; empty after 0
  std::string sInfo;                  // the Information window's text (or the repeats text)
  std::optional<std::string> sCause;  // for error 10: why the system refused the port
  int iExitStatus = 0;
};
