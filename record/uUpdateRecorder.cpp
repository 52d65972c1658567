/*
 * Keeps one record builder per running update and appends its line when the update ends. The first
 * WorkerStarts creates the builder, later ones count as repeats, and Ended writes the line and
 * drops the builder. With no record path no builder is ever made, which turns the other calls into
 * no-ops.
 */
#include "record/uUpdateRecorder.h"

namespace {
constexpr std::string_view kNoRecord = "--no-record";
constexpr std::string_view kRecord = "--record=";
}  // namespace

std::optional<std::string> RecordPathFromParams(const std::vector<std::string>& params) {
  for (std::size_t i = 1; i < params.size(); ++i) {
    const std::string& param = params[i];
    if (param == kNoRecord) return std::nullopt;
    // A bare "--record=" names no file and is passed over, so the search goes on.
    if (param.size() > kRecord.size() && param.compare(0, kRecord.size(), kRecord) == 0) {
      return param.substr(kRecord.size());
    }
  }
  return DefaultRecordPath();
}

TUpdateRecorder::TUpdateRecorder(std::string sProgram, std::optional<std::string> sPath,
                                 std::string sSysfsRoot, std::optional<TRecordJob> job)
    : FsProgram(std::move(sProgram)),
      FsPath(std::move(sPath)),
      FsSysfsRoot(std::move(sSysfsRoot)),
      FJob(std::move(job)) {}

void TUpdateRecorder::WorkerStarts(const std::string& sPort) {
  if (!FsPath) return;
  if (!FBuilder) {
    FBuilder.emplace();
    TRecordStart start{FsProgram, sPort, ReadUsbIdentity(sPort, FsSysfsRoot), TRecordClock::now()};
    start.job = FJob;
    FBuilder->Start(start);
  }
  FBuilder->StartAttempt();
}

void TUpdateRecorder::Notified(int code, int value, const std::optional<TRecordImage>& image) {
  if (!FBuilder) return;
  if (image) FBuilder->OnImage(*image);
  FBuilder->OnNotification(code, value);
}

std::optional<std::string> TUpdateRecorder::Ended(const TRecordOutcome& outcome) {
  if (!FBuilder) return std::nullopt;
  FBuilder->Finish(outcome, TRecordClock::now());
  const std::string line = FBuilder->ToJsonLine();
  // Dropped before the write, so that the next worker begins a new record even when appending
  // fails.
  FBuilder.reset();
  // Stands as the reason when the path is empty, since AppendRecordLine is then not called.
  std::string error = NoDefaultRecordPathText();
  if (!FsPath->empty() && AppendRecordLine(*FsPath, line, error)) return std::nullopt;
  return error;
}
