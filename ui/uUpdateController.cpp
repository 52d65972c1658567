#include "ui/uUpdateController.h"

#include <filesystem>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uCommThread.h"
#include "link/uGlobals.h"
#include "link/uRS232.h"

TCommThreadClass CommThreadClass;

namespace {

constexpr int kFileImage = 0;

// The record names an update file by its full path, wherever the program was started.
std::string FullPath(const std::string& sFile) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(sFile, ec);
  return ec ? sFile : path.lexically_normal().string();
}

}  // namespace

TUpdateController::TUpdateController(TUpdateSettings settings, INotificationSink& sink,
                                     TAttemptStarts attemptStarts)
    : FSettings(std::move(settings)),
      FSink(sink),
      FAttemptStarts(std::move(attemptStarts)),
      FRecorder(FSettings.sProgram, FSettings.sRecordPath, FSettings.sSysfsRoot, FSettings.job) {}

void TUpdateController::Start(const std::string& sPort, const std::string& sPortText,
                              const std::optional<TUpdateFile>& imageFile) {
  FsPort = sPort;
  FsPortText = sPortText;
  FiAttempt = 0;
  FiRepeats = 0;
  FbClosing = false;
  FbRunning = true;
  FImageFile = imageFile;
  if (FImageFile) FImageFile->sPath = FullPath(FImageFile->sPath);
  StartUpdate(0);
}

void TUpdateController::StartUpdate(std::int32_t cmd) {
  ++FiAttempt;
  FPendingRestart = TRestart::kNone;
  if (FAttemptStarts) FAttemptStarts(FiAttempt);
  bCancel = false;
  if (FSettings.CancelRequested && FSettings.CancelRequested()) bCancel = true;
  FbWorkerAlive = true;
  FRecorder.WorkerStarts(FsPort);
  CommThreadClass(FSink, cmd, FsPort);
}

void TUpdateController::Repeat() {
  if (!FbRunning || FbWorkerAlive) return;
  switch (FPendingRestart) {
    case TRestart::kNone:
      return;
    case TRestart::kAfterPause: {
      // A cancel asked for before or during the pause reaches the new worker.
      const bool bKeptCancel = bCancel;
      StartUpdate(FRepeatCmd);
      if (bKeptCancel) bCancel = true;
      return;
    }
    case TRestart::kAtOnce:
      StartUpdate(0);
      return;
  }
}

void TUpdateController::Cancel() {
  bCancel = true;
}

TUpdateStep TUpdateController::OnNotification(int code, int value) {
  TUpdateStep step;
  step.reaction = NotificationReaction(code, value, FsPortText);
  if (!step.reaction.bHandled) return step;
  if (code == Notify::kProgramming) step.image = ProgrammedImage();
  FRecorder.Notified(code, value, step.image);
  if (!step.reaction.bFinal) return step;

  FbWorkerAlive = false;
  TOutcome outcome;
  outcome.iFinalCode = code;
  // Notification 13 stands for error 30, the tries that ran out.
  if (code == Notify::kError) outcome.iErrorCode = value;
  if (code == Notify::kRepeat) outcome.iErrorCode = Err::kTriesExhausted;
  outcome.sInfo = step.reaction.sWindow.value_or(step.reaction.sStatus.value_or(std::string()));
  // Error 10 with the reason why the port cannot be opened, as far as it can be told now: the
  // program that holds it, a missing permission.
  if (code == Notify::kError && value == Err::kPortNotReady) {
    if (std::string problem = SerialPortProblem(FsPort); !problem.empty()) {
      outcome.sCause = std::move(problem);
    }
  }
  outcome.iExitStatus = ExitStatus(code, value, FSettings.bReadInfo);
  FLastFinal = outcome;

  step.restart = step.reaction.restart;
  if (step.restart != TRestart::kNone && FbClosing) step.restart = TRestart::kNone;
  if (step.restart != TRestart::kNone && !FbClosing && FSettings.iMaxRepeats &&
      FiRepeats >= *FSettings.iMaxRepeats) {
    step.restart = TRestart::kNone;
    outcome.iErrorCode = RepeatsExhaustedStatus(code);
    outcome.sInfo = RepeatsExhaustedText(code, FiRepeats);
    outcome.iExitStatus = RepeatsExhaustedStatus(code);
  }
  if (step.restart == TRestart::kNone) {
    step.sRecordError = End(outcome);
    step.outcome = std::move(outcome);
    return step;
  }
  ++FiRepeats;
  FPendingRestart = step.restart;
  FRepeatCmd = code == Notify::kRepeat ? value : 0;
  return step;
}

bool TUpdateController::Close(std::optional<std::string>& sRecordError) {
  sRecordError.reset();
  if (!FbRunning) return false;
  if (FbWorkerAlive) {
    // Ending the program under a running worker would cut off a half-written port: it stops at
    // its next try and its final notification ends the update.
    FbClosing = true;
    bCancel = true;
    return true;
  }
  sRecordError = End(FLastFinal);
  return false;
}

std::optional<std::string> TUpdateController::End(const TOutcome& outcome) {
  FbRunning = false;
  FPendingRestart = TRestart::kNone;
  // The record keeps what the operator was shown, the port's problem on its own line.
  std::string sText = outcome.sInfo;
  if (outcome.sCause && outcome.iErrorCode == Err::kPortNotReady) sText += "\r\n" + *outcome.sCause;
  return FRecorder.Ended({outcome.iFinalCode, outcome.iErrorCode, sText});
}

TRecordImage TUpdateController::ProgrammedImage() const {
  const int iImage = iSelectedImage;
  const TBl3FileHeader header = GetImageHeader(iImage);
  if (iImage != kFileImage) return RecordImageOf(header, std::nullopt, EmbeddedImageSha256);
  if (!FImageFile) return RecordImageOf(header, std::nullopt, std::nullopt);
  return RecordImageOf(header, FImageFile->sPath, FImageFile->sSha256);
}
