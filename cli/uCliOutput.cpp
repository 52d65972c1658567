/*
 * Shows an update as it runs: reports go to FOut as text lines or JSON objects, the progress bar
 * and the closing text to FErr. FBar holds what the bar is to show, FbBarDrawn whether it is on
 * the screen now. Notified updates FBar, writes through Report or WriteJson, which erase the bar
 * first, and then draws the bar again. Started empties FBar for a new attempt, and Finished ends
 * the bar's line before the closing text.
 */
#include "cli/uCliOutput.h"

#include <QDateTime>
#include <algorithm>
#include <array>

#include "cli/uCliOptions.h"
#include "link/uNotificationSink.h"

namespace {

constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kMinBarWidth = 10;
constexpr std::size_t kBarFrame = 3;  // "[", "] "
constexpr const char* kEraseLine = "\r\033[K";
constexpr char kBell = '\a';

// The conversion to a fixed offset makes the ISO text end in the offset from UTC, such as +02:00;
// a plain local time is written without one.
std::string Now() {
  const QDateTime now = QDateTime::currentDateTime();
  return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

TJson OutcomeObject(const TOutcome& outcome) {
  return {{"type", "outcome"},
          {"time", Now()},
          {"final_code", OptionalInt(outcome.iFinalCode)},
          {"error_code", OptionalInt(outcome.iErrorCode)},
          {"info", outcome.sInfo},
          {"cause", OptionalText(outcome.sCause)},
          {"exit_status", outcome.iExitStatus}};
}

}  // namespace

std::string ProgressBarText(const TProgressEstimate& estimate, int iColumns) {
  // Keeps filled at or below width further down; above 100 percent the unsigned width - filled
  // would wrap round to a huge count.
  const int percent = std::clamp(estimate.iPercent, 0, 100);
  std::array<char, 64> number{};
  std::snprintf(number.data(), number.size(), "%3d%%", percent);
  const std::string percentText = number.data();
  const std::string elapsed = FormatDuration(estimate.iElapsedMs) + " elapsed";
  const std::optional<std::string> left =
      estimate.iRemainingMs ? std::optional(FormatDuration(*estimate.iRemainingMs) + " left")
                            : std::nullopt;
  std::string rate;
  if (estimate.dPayloadBytesPerSec) {
    std::snprintf(number.data(), number.size(), "  %.0f B/s", *estimate.dPayloadBytesPerSec);
    rate = number.data();
  }
  const std::string times = "  " + elapsed + (left ? ", " + *left : std::string());
  const std::string shortTimes = "  " + left.value_or(elapsed);
  // From the whole line down to the percentage alone: the bar, narrowed to no less than
  // kMinBarWidth, goes in front while it fits beside the time left.
  const std::array<std::pair<std::string, bool>, 6> lines = {{{percentText + times + rate, true},
                                                              {percentText + times, true},
                                                              {percentText + shortTimes, true},
                                                              {percentText + times, false},
                                                              {percentText + shortTimes, false},
                                                              {percentText, false}}};
  // One column stays free: a line that fills the last column wraps on some terminals.
  const std::size_t limit = iColumns > 0 ? std::size_t(iColumns - 1) : std::string::npos;
  for (const auto& [tail, withBar] : lines) {
    if (!withBar) {
      if (tail.size() <= limit) return tail;
      continue;
    }
    // With 60 columns the limit is 59. At 45 percent a tail of 41 characters needs 10 + 3 + 41 =
    // 54 for the narrowest bar, so it fits with a bar of 59 - 3 - 41 = 15, of which 45 * 15 / 100
    // = 6 are filled.
    const std::size_t room = std::min(limit, kBarWidth + kBarFrame + tail.size());
    if (room >= kMinBarWidth + kBarFrame + tail.size()) {
      const std::size_t width = room - kBarFrame - tail.size();
      const std::size_t filled = std::size_t(percent) * width / 100;
      // Appended piece by piece: "[" + a string temporary goes through std::string's in-place
      // insert, on which g++ 12 at -O3 gives a known false -Wrestrict warning.
      std::string line = "[";
      line.append(filled, '#').append(width - filled, '.').append("] ").append(tail);
      return line;
    }
  }
  // Reached only with one to four columns, where even the four characters of the percentage do not
  // fit.
  return percentText.substr(0, limit);
}

TCliOutput::TCliOutput(std::FILE* out, std::FILE* err, bool bJson, bool bTerminal,
                       int (*columns)(std::FILE*))
    : FOut(out), FErr(err), FbJson(bJson), FbTerminal(bTerminal), FColumns(columns) {}

void TCliOutput::Started(int iAttempt, const std::string& sPort) {
  // A repeated attempt must not begin with the percentage of the one before.
  FBar.reset();
  const std::string text = StartText(sPort);
  if (!FbJson) {
    Report(text);
    return;
  }
  WriteJson({{"type", "start"},
             {"time", Now()},
             {"attempt", iAttempt},
             {"port", sPort},
             {"report", text}});
}

void TCliOutput::Notified(int code, int value, const TReaction& reaction,
                          const std::optional<TProgressEstimate>& estimate,
                          const std::optional<TRecordImage>& image) {
  const bool progress = code == Notify::kProgress;
  if (reaction.iProgress >= 0) {
    // Only a progress notification brings new times; for another code that sets a percentage, the
    // times already in FBar are carried over.
    TProgressEstimate bar =
        progress ? estimate.value_or(TProgressEstimate{}) : FBar.value_or(TProgressEstimate{});
    bar.iPercent = reaction.iProgress;
    if (code == Notify::kDone) bar.iRemainingMs.reset();
    FBar = bar;
  }
  // The end: the bar's last state shows the whole time of the attempt.
  if (reaction.bFinal && FBar && estimate) {
    FBar->iElapsedMs = estimate->iElapsedMs;
    FBar->iRemainingMs.reset();
  }
  if (FbJson) {
    TJson object{{"type", "notification"},
                 {"time", Now()},
                 {"code", code},
                 {"value", value},
                 {"report", OptionalText(reaction.sReport)}};
    // A final notification can carry an estimate too, but that one serves the bar alone, so these
    // keys appear only with progress. Values not yet known are written as null.
    if (progress && estimate) {
      object["percent"] = estimate->iPercent;
      object["elapsed_ms"] = std::int64_t{estimate->iElapsedMs};
      object["remaining_ms"] =
          estimate->iRemainingMs ? TJson(std::int64_t{*estimate->iRemainingMs}) : TJson(nullptr);
      object["payload_bytes_per_s"] =
          estimate->dPayloadBytesPerSec ? TJson(*estimate->dPayloadBytesPerSec) : TJson(nullptr);
    }
    if (image) object["image"] = RecordImageJson(*image);
    WriteJson(object);
  } else if (reaction.sReport) {
    Report(*reaction.sReport);
  }
  if (reaction.bBeep && FbTerminal) {
    std::fputc(kBell, FErr);
    std::fflush(FErr);
  }
  DrawBar();
}

void TCliOutput::Finished(const TOutcome& outcome) {
  // Without the line feed the closing text would run on behind the bar; with no bar drawn it would
  // leave a blank line.
  if (FbBarDrawn) {
    // The bar's last state stays on the screen.
    std::fputc('\n', FErr);
    FbBarDrawn = false;
  }
  FBar.reset();
  if (FbJson) WriteJson(OutcomeObject(outcome));
  if (outcome.sCause) std::fprintf(FErr, "%s\n", outcome.sCause->c_str());
  // Only --help and --version with --json end without a text.
  if (!outcome.sInfo.empty()) std::fprintf(FErr, "%s\n", outcome.sInfo.c_str());
  std::fflush(FErr);
}

// The text goes to FErr in JSON mode as well, there with the program's name in front; the JSON
// object carries it bare.
void TCliOutput::Refused(const std::string& text) {
  std::fprintf(FErr, "%s: %s\n", kCliProgram, text.c_str());
  std::fflush(FErr);
  if (FbJson) {
    TOutcome outcome;
    outcome.sInfo = text;
    outcome.iExitStatus = kExitUsage;
    WriteJson(OutcomeObject(outcome));
  }
}

void TCliOutput::Report(const std::string& text) {
  EraseBar();
  std::fprintf(FOut, "%s\n", ReportLine(text).c_str());
  std::fflush(FOut);
}

void TCliOutput::WriteJson(const TJson& object) {
  EraseBar();
  std::fprintf(FOut, "%s\n", JsonLineText(object).c_str());
  // Flushed for each object, so that a program reading from a pipe gets it at once and not when
  // the buffer fills.
  std::fflush(FOut);
}

// Leaves FBar untouched, so that DrawBar can put the same bar back below the new line.
void TCliOutput::EraseBar() {
  if (!FbBarDrawn) return;
  std::fputs(kEraseLine, FErr);
  FbBarDrawn = false;
}

void TCliOutput::DrawBar() {
  if (!FbTerminal || !FBar) return;
  // Erased first because the new text may be shorter than the old one, whose end would stay
  // visible.
  std::fputs(kEraseLine, FErr);
  std::fputs(ProgressBarText(*FBar, FColumns(FErr)).c_str(), FErr);
  std::fflush(FErr);
  FbBarDrawn = true;
}
