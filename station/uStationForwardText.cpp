/*
 * Words the count of waiting lines in a TForwardState as a one-line message, or as an empty string
 * when there is nothing to tell.
 */
#include "station/uStationForward.h"

namespace {

std::string Lines(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " line" : " lines");
}

}  // namespace

std::string ForwardWaitingText(const TForwardState& state) {
  // A count without a reason gives no text here, while ForwardLeftText needs only the count.
  if (state.nWaiting <= 0 || state.sReason.empty()) return {};
  // libpq's reasons run over lines ("... failed\n\tIs the server running ..."): a view shows one.
  std::string reason;
  // A run of blanks becomes one space and leading ones are dropped: "failed\n\tIs" becomes "failed
  // Is".
  for (const char c : state.sReason) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (!blank) {
      reason += c;
    } else if (!reason.empty() && reason.back() != ' ') {
      reason += ' ';
    }
  }
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  return "record: " + Lines(state.nWaiting) + (state.nWaiting == 1 ? " waits" : " wait") +
         " for the database: " + reason;
}

std::string ForwardLeftText(const TForwardState& state) {
  if (state.nWaiting <= 0) return {};
  return "record: " + Lines(state.nWaiting) +
         " not yet in the database: " + (state.nWaiting == 1 ? "it is" : "they are") +
         " sent by the next run or by travik-record push";
}
