#include "cli/uCliUpdate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "cli/uCliOutput.h"
#include "cli/uCliSink.h"
#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "job/uJob.h"
#include "link/uGlobals.h"
#include "link/uRS232.h"
#include "record/uUpdateRecord.h"
#include "terminal/uInterrupts.h"
#include "terminal/uTerminal.h"
#include "ui/uImageDigest.h"
#include "ui/uNotificationTexts.h"
#include "ui/uPortList.h"
#include "ui/uProgressClock.h"
#include "ui/uSettings.h"
#include "ui/uSwitches.h"
#include "ui/uUpdateController.h"
#include "ui/uUpdateOutcome.h"

namespace {

// Where a logger appears once it is plugged in: the USB serial devices that the port list shows.
#ifdef _WIN32
constexpr const char* kNoSerialPortText =
    "no serial port found; a logger appears as a virtual COM port (COM<N>) once it is plugged in";
#else
constexpr const char* kNoSerialPortText =
    "no serial port found; a logger appears as /dev/ttyACM<N> or /dev/ttyUSB<N> once it is "
    "plugged in";
#endif

// How long a closing console waits for the cancelled update to close the port (Windows).
constexpr auto kCloseGrace = std::chrono::milliseconds(4000);

// Set once the operator asked for a cancel while an update ran, and never cleared, so that every
// later attempt is cancelled as well.
std::atomic<bool> gCancelRequested{false};

void RequestCancel() {
  gCancelRequested.store(true);
  bCancel.store(true);
}

bool CancelRequested() {
  return gCancelRequested.load();
}

void Tell(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kCliProgram, text.c_str());
  std::fflush(stderr);
}

// Without a controlling terminal: on stdin when it is a terminal, the question on stderr.
std::optional<std::string> AskOnStdin(const std::string& question) {
  if (!IsTerminal(stdin)) return std::nullopt;
  std::fputs(question.c_str(), stderr);
  std::fflush(stderr);
  std::string answer;
  std::getline(std::cin, answer);
  return answer;
}

// The image that the programming pass goes through.
TImageShape SelectedImageShape() {
  return {GetSelectedImageLineCount(), GetImageDataRecordCount(iSelectedImage)};
}

// The update as the controller runs it: its notifications taken in the order posted, each told
// on the terminal with the times of the progress, until the update has ended.
int RunController(const TCliOptions& options, TCliOutput& output,
                  const std::optional<TUpdateFile>& imageFile) {
  std::optional<std::string> sRecordPath;
  if (!options.bNoRecord) sRecordPath = options.sRecordPath.value_or(DefaultRecordPath());
  // Outlives every worker: the loop ends only after the last worker's final notification.
  TQueueSink sink;
  TProgressClock clock;
  std::optional<TRecordJob> job;
  if (options.job) job = TRecordJob{options.job->sName, options.job->sPath, options.job->sSha256};
  TUpdateController controller({kCliProgram, sRecordPath, SysfsRoot(), options.iMaxRepeats,
                                options.bReadInfo, CancelRequested, job},
                               sink, [&](int iAttempt) {
                                 output.Started(iAttempt, options.sPort);
                                 clock.Start(TUpdateClock::now(), bFormatAfterUpdate);
                               });
  controller.Start(options.sPort, options.sPort, imageFile);
  for (;;) {
    const auto [code, value, now] = sink.Take();
    if (code == Notify::kProgramming) clock.ProgrammingBegins(now, SelectedImageShape());
    if (code == Notify::kVectorTable) clock.VectorTable(value);
    if (code == Notify::kFormat) clock.FormatBegins(now);
    const TUpdateStep step = controller.OnNotification(code, value);
    std::optional<TProgressEstimate> estimate;
    if (code == Notify::kProgress) estimate = clock.Progress(now, value);
    if (step.reaction.bFinal) {
      estimate = TProgressEstimate{};
      estimate->iElapsedMs = clock.ElapsedMs(now);
    }
    output.Notified(code, value, step.reaction, estimate, step.image);
    // A record that cannot be written is told and changes nothing else; the outcome stays the
    // last line.
    if (step.sRecordError) {
      std::string error = *step.sRecordError;
      if (sRecordPath && sRecordPath->empty()) error += "; give --record PATH";
      Tell("update record not written: " + error);
    }
    if (step.outcome) {
      output.Finished(*step.outcome);
      return step.outcome->iExitStatus;
    }
    if (step.restart == TRestart::kNone) continue;
    if (step.restart == TRestart::kAfterPause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kRepeatPauseMs));
    }
    controller.Repeat();
  }
}

// Internal-only switches given in operator mode are ignored, as by the desktop program; say so.
void NoteIgnoredSwitches(bool internal, const std::vector<std::string>& params) {
  if (internal) return;
  for (std::size_t i = 1; i < params.size(); ++i) {
    if (GetSwitch({params[0], params[i]}, "mf:").empty()) {
      Tell("switch \"" + params[i] + "\" has no effect outside the internal mode");
    }
  }
}

}  // namespace

int RunUpdate(const TCliOptions& options) {
  TCliOutput output(stdout, stderr, options.bJson, EnableEscapeSequences(stderr));
  const bool internal = IsInternalMode();
  ReadSwitches(internal, options.params);
  NoteIgnoredSwitches(internal, options.params);
  if (options.iNetMarginMs) SetNetReadMargin(*options.iNetMarginMs);
  // A job is the approval of its image: internal mode gates only an update file chosen by hand.
  if (options.sFile && !options.job && iFileMode != kFileModeFiles) {
    output.Refused("--file needs the internal mode with the switch f:+; nothing was sent");
    return kExitUsage;
  }
  if (options.bReadInfo && iFileMode < kFileModeInternal) {
    output.Refused("--read-info needs the internal mode; nothing was sent");
    return kExitUsage;
  }
  // The image, read once: what is programmed is what was hashed, and under a job it must be the
  // image the job approves before a port is opened or the operator is asked anything.
  std::optional<TUpdateFile> imageFile;
  if (std::string reason; !LoadUpdateImage(options.sFile, imageFile, reason)) {
    output.Refused(FileUnreadableText(reason));
    return kExitUsage;
  }
  if (options.job) {
    const std::string sha256 = imageFile ? imageFile->sSha256 : BuiltInImageSha256();
    if (const auto mismatch = JobImageMismatch(*options.job, sha256)) {
      output.Refused(*mismatch + "; nothing was sent");
      return kExitUsage;
    }
  }
  // The desktop program asks before "Update", never before "File". The question goes to the
  // controlling terminal, so that it is seen when stderr goes to a file.
  if (const auto question = UpdatePrompt(); question && !options.sFile && !options.bYes) {
    std::optional<std::string> answer = AskOnControllingTerminal(TerminalQuestion(*question));
    if (!answer) answer = AskOnStdin(TerminalQuestion(*question));
    if (!answer) {
      output.Refused(
          "this update must be confirmed: give --yes, or run on a terminal; nothing was sent");
      return kExitUsage;
    }
    if (!IsYesAnswer(*answer)) {
      output.Refused("not confirmed; nothing was sent");
      return kExitUsage;
    }
  }

  bReadInfoOnly = options.bReadInfo;

  // While the update runs, an interrupt cancels it: the worker stops at its next try, closes the
  // port and the record is written, rather than the program dying mid-programming.
  const TInterrupts interrupts(RequestCancel, kCloseGrace);
  const TIgnoreBrokenPipe ignoreBrokenPipe;
  std::optional<TInputEndWatch> inputEndWatch;
  if (options.bCancelAtInputEnd) inputEndWatch.emplace(RequestCancel);
  return RunController(options, output, imageFile);
}

int RunListPorts(std::FILE* out, std::FILE* err, const std::string& sysfsRoot) {
  const std::vector<std::string> ports = SerialPorts(sysfsRoot);
  for (const auto& port : ports) std::fprintf(out, "%s\n", port.c_str());
  std::fflush(out);
  if (ports.empty()) {
    std::fprintf(err, "%s: %s\n", kCliProgram, kNoSerialPortText);
    std::fflush(err);
  }
  return kExitSuccess;
}

int RunOverview(std::FILE* out) {
  std::vector<std::array<std::string, 6>> rows;
  rows.emplace_back();
  std::copy(kOverviewColumns.begin(), kOverviewColumns.end(), rows.back().begin());
  for (int i = EmbeddedImageCount(); i >= 1; --i) rows.push_back(ImageRowTexts(GetImageHeader(i)));

  std::array<std::size_t, 6> widths{};
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  const auto print = [&](const std::array<std::string, 6>& row) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    std::fprintf(out, "%s\n", line.c_str());
  };
  print(rows[0]);
  std::array<std::string, 6> rule;
  for (std::size_t c = 0; c < rule.size(); ++c) rule[c] = std::string(widths[c], '-');
  print(rule);
  std::for_each(rows.begin() + 1, rows.end(), print);
  // Below the table: too long for a column, and what an operator compares with `sha256sum` of the
  // HEX file or with the update record.
  std::fprintf(out, "\nSHA-256 of the built-in image: %s\n", EmbeddedImageSha256);
  std::fflush(out);
  return kExitSuccess;
}
