// The update controller: one update from its first worker to its outcome, without any window. It
// starts a worker per attempt, repeats the attempt after a communication error (13: after a pause,
// with a cancel asked for before carried over) and after a programming error (44: at once), decides
// the outcome and the exit status, and writes the update's line into the update record. The
// desktop window and travik-update are views of it: they prepare the image, show what it tells them
// and carry out the pause of a repeat in their own way (a timer, a sleep).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/uNotificationSink.h"
#include "record/uUpdateRecorder.h"
#include "ui/uImageDigest.h"
#include "ui/uNotificationTexts.h"
#include "ui/uUpdateOutcome.h"

// Creates and starts a worker that reports to `hWindow`. Workers are created only through this;
// the program's start code sets it to the update sequence before any update begins.
using TCommThreadClass =
    std::function<void(INotificationSink& hWindow, std::int32_t cmd, const std::string& sPort)>;
extern TCommThreadClass CommThreadClass;

struct TUpdateSettings {
  // The program, as the record names it: "travik-update", "travik-update-gui".
  std::string sProgram;
  // The record file; empty optional: no record; empty text: no place for one (every update then
  // tells why its line was not written).
  std::optional<std::string> sRecordPath;
  // Where the USB identity of a port is looked up.
  std::string sSysfsRoot;
  // Repeats allowed in one update; empty: repeats until the update succeeds, fails otherwise or
  // is cancelled.
  std::optional<int> iMaxRepeats;
  // The update only reads the logger's information: its end with error 70 is a success.
  bool bReadInfo = false;
  // A cancel that outlasts the attempt it was asked in (travik-update's signals): each new attempt
  // is cancelled as well. Empty: a cancel belongs to the attempt it was asked in, and to the
  // repeat after a communication error.
  std::function<bool()> CancelRequested;
  // The production job the update runs under, as the record names it; empty: none.
  std::optional<TRecordJob> job = std::nullopt;
};

// What one notification of the worker means.
struct TUpdateStep {
  // What the operator is shown.
  TReaction reaction;
  // Notification 26: the image that is programmed, as the record names it.
  std::optional<TRecordImage> image;
  // What comes next: nothing, or a new attempt through Repeat(), after kRepeatPauseMs or at once.
  // A limit of repeats or the program closing turns a repeat into the end of the update.
  TRestart restart = TRestart::kNone;
  // The update has ended: its outcome (for error 10 with the reason why the port could not be
  // opened), its line already in the record.
  std::optional<TOutcome> outcome;
  // Why the update's record line was not written.
  std::optional<std::string> sRecordError;
};

class TUpdateController {
 public:
  // Called at each attempt right before its worker is created, with the attempt's number (1 for
  // the first of an update).
  using TAttemptStarts = std::function<void(int iAttempt)>;

  // Workers report to `sink`, which must hand every notification to OnNotification in the order
  // posted, on the thread that drives this controller.
  TUpdateController(TUpdateSettings settings, INotificationSink& sink,
                    TAttemptStarts attemptStarts);

  // A new update of the logger on `sPort` with the prepared image choice; `imageFile` is the
  // update file loaded as image 0, if any. `sPortText` is the port as the operator named it (the
  // text of error 10). Starts the first attempt with command 0.
  void Start(const std::string& sPort, const std::string& sPortText,
             const std::optional<TUpdateFile>& imageFile);
  // The next attempt, when a step asked for one and its pause (if any) is over.
  void Repeat();
  // The reaction to one notification of the running worker.
  TUpdateStep OnNotification(int code, int value);
  // The operator cancels: the worker stops at its next try.
  void Cancel();
  // The program closes. While a worker runs it is cancelled, and its final notification ends the
  // update whatever a repeat would have done (true: wait for it). In the pause before a repeat the
  // update ends at once as its last worker did; the text of why its record line was not written,
  // if it was not, goes to `sRecordError`.
  bool Close(std::optional<std::string>& sRecordError);

  // Between Start and the end of the update, the pause before a repeat included.
  bool Running() const { return FbRunning; }
  // From a worker's start until its final notification.
  bool WorkerAlive() const { return FbWorkerAlive; }
  // Attempts of the current (or last) update, the first included.
  int Attempts() const { return FiAttempt; }
  const std::string& Port() const { return FsPort; }

 private:
  // One attempt: the view's part (the report line, the running state), the cancel cleared, and a
  // worker with command `cmd` on the update's port.
  void StartUpdate(std::int32_t cmd);
  // The update has ended with `outcome`: its record line.
  std::optional<std::string> End(const TOutcome& outcome);
  // The image that programming begins with (iSelectedImage), as the record names it.
  TRecordImage ProgrammedImage() const;

  TUpdateSettings FSettings;
  INotificationSink& FSink;
  TAttemptStarts FAttemptStarts;
  TUpdateRecorder FRecorder;
  std::string FsPort;
  std::string FsPortText;
  std::optional<TUpdateFile> FImageFile;  // the update file of image 0 by its full path, if any
  int FiAttempt = 0;
  int FiRepeats = 0;
  std::int32_t FRepeatCmd = 0;
  TRestart FPendingRestart = TRestart::kNone;
  TOutcome FLastFinal;  // of the last worker, for an update that ends in the repeat pause
  bool FbRunning = false;
  bool FbWorkerAlive = false;
  bool FbClosing = false;
};
