// What travik-update writes: report lines on stdout (or, with --json, one JSON object per line),
// a progress bar on a terminal's stderr, and the outcome's text as the last line of stderr.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "record/uJsonLine.h"
#include "record/uUpdateRecord.h"
#include "terminal/uTerminal.h"
#include "ui/uNotificationTexts.h"
#include "ui/uProgressClock.h"
#include "ui/uUpdateOutcome.h"

// The progress bar line for `estimate`: bar, percentage, time elapsed and remaining, payload rate.
// With `iColumns` (0: no limit) the line stays shorter than that, so that it never wraps: the bar
// narrows, then the rate, the elapsed time and the bar itself are left out.
std::string ProgressBarText(const TProgressEstimate& estimate, int iColumns = 0);

class TCliOutput {
 public:
  // `bTerminal`: `err` is a terminal, so the progress bar is drawn and notification 10 beeps;
  // `columns` tells its width at each drawing.
  TCliOutput(std::FILE* out, std::FILE* err, bool bJson, bool bTerminal,
             int (*columns)(std::FILE*) = TerminalColumns);

  // An attempt starts on `sPort` (its report line "Start at serial port ...").
  void Started(int iAttempt, const std::string& sPort);
  // The reaction to one notification; `estimate` for progress notifications, and for the final
  // ones, whose bar shows the time elapsed until the end; `image` for the notification that
  // programming begins (the JSON object names the image).
  void Notified(int code, int value, const TReaction& reaction,
                const std::optional<TProgressEstimate>& estimate,
                const std::optional<TRecordImage>& image = std::nullopt);
  // The end: the cause of error 10, then the outcome's text as the last line of stderr.
  void Finished(const TOutcome& outcome);
  // The end before any attempt (a usage error, a refused confirmation, an update file that cannot
  // be used): `text` on stderr, and with --json the outcome object with exit status 2.
  void Refused(const std::string& text);

 private:
  void Report(const std::string& text);
  void WriteJson(const TJson& object);
  void EraseBar();
  void DrawBar();

  std::FILE* FOut;
  std::FILE* FErr;
  bool FbJson;
  bool FbTerminal;
  int (*FColumns)(std::FILE*);
  std::optional<TProgressEstimate> FBar;  // what the bar shows; empty before the first progress
  bool FbBarDrawn = false;
};
