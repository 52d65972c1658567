#include "tests/report/RecordLines.h"

#include <stdexcept>

#include "report/uRecordTime.h"

namespace {

TRecordClock::time_point TimeOf(const std::string& sUtc) {
  const std::optional<std::int64_t> ms = ParseIsoUtcMs(sUtc);
  if (!ms) throw std::invalid_argument("no UTC time: " + sUtc);
  return TRecordClock::time_point(std::chrono::milliseconds(*ms));
}

std::string DefaultText(const TLineSpec& spec) {
  if (!spec.iErrorCode) return "Update Travik V" + spec.sImageVersion + " succesfully completed.";
  switch (*spec.iErrorCode) {
    case 20:
      return "Process cancelled!";
    case 42:
      return "Aborted because last line is wrong !";
    case 44:
      return "Repeat because programming error!";
    default:
      return "Update was not successfull!";
  }
}

}  // namespace

std::string RecordLine(const TLineSpec& spec) {
  TRecordStart start;
  start.sProgram = "travik-update";
  start.sPort = spec.sPort;
  if (spec.sSerial || spec.sUsbPath) {
    start.usb = TUsbIdentity{"0403", "6001", spec.sSerial, spec.sUsbPath.value_or("")};
  }
  start.start = TimeOf(spec.sStartUtc);
  start.sHost = spec.sHost;
  if (spec.sJob) start.job = TRecordJob{*spec.sJob, "/srv/jobs/line.toml", std::string(64, 'e')};
  TUpdateRecordBuilder builder;
  builder.Start(start);
  for (int attempt = 0; attempt <= spec.iRepeats; ++attempt) builder.StartAttempt();
  if (spec.bImage) {
    builder.OnImage({spec.sImageName, spec.sImageVersion, "28.03.2019 14:07:58", spec.sImageFile,
                     spec.sImageSha256});
  }
  const std::string text = spec.sText.empty() ? DefaultText(spec) : spec.sText;
  const TRecordOutcome outcome = spec.iErrorCode ? TRecordOutcome{10, spec.iErrorCode, text}
                                                 : TRecordOutcome{0, std::nullopt, text};
  builder.Finish(outcome, start.start + std::chrono::milliseconds(spec.iDurationMs));
  return builder.ToJsonLine();
}

std::string UtcPlus(const std::string& sStartUtc, std::int64_t iMs) {
  return IsoUtc(TimeOf(sStartUtc) + std::chrono::milliseconds(iMs));
}
