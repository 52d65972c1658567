/*
 * Turns a TLineFields into one record line by taking TUpdateRecordBuilder through an update:
 * Start, the attempts, OnImage if programming began, Finish, then ToJsonLine. Start times pass
 * through TimeOf, which throws on text that doesn't parse, so a mistyped time stops the test
 * instead of giving a wrong line.
 */
#include "tests/report/RecordLines.h"

#include <stdexcept>

#include "report/uRecordTime.h"

namespace {

TRecordClock::time_point TimeOf(const std::string& sUtc) {
  const std::optional<std::int64_t> ms = ParseIsoUtcMs(sUtc);
  if (!ms) throw std::invalid_argument("no UTC time: " + sUtc);
  return TRecordClock::time_point(std::chrono::milliseconds(*ms));
}

std::string DefaultText(const TLineFields& fields) {
  if (!fields.iErrorCode)
    return "Update Travik V" + fields.sImageVersion + " succesfully completed.";
  switch (*fields.iErrorCode) {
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

std::string RecordLine(const TLineFields& fields) {
  TRecordStart start;
  start.sProgram = "travik-update";
  start.sPort = fields.sPort;
  // Either value is enough for a USB part: a path alone leaves the serial unset, a serial alone
  // gets an empty path. Both unset gives a line without USB.
  if (fields.sSerial || fields.sUsbPath) {
    start.usb = TUsbIdentity{"0403", "6001", fields.sSerial, fields.sUsbPath.value_or("")};
  }
  start.start = TimeOf(fields.sStartUtc);
  start.sHost = fields.sHost;
  if (fields.sJob)
    start.job = TRecordJob{*fields.sJob, "/srv/jobs/line.toml", std::string(64, 'e')};
  TUpdateRecordBuilder builder;
  builder.Start(start);
  // The first attempt is no repeat, hence `<=`: iRepeats 2 makes three calls.
  for (int attempt = 0; attempt <= fields.iRepeats; ++attempt) builder.StartAttempt();
  if (fields.bImage) {
    builder.OnImage({fields.sImageName, fields.sImageVersion, "28.03.2019 14:07:58",
                     fields.sImageFile, fields.sImageSha256});
  }
  // An empty sText selects the default, so a line with an empty text can't be asked for.
  const std::string text = fields.sText.empty() ? DefaultText(fields) : fields.sText;
  const TRecordOutcome outcome = fields.iErrorCode ? TRecordOutcome{10, fields.iErrorCode, text}
                                                   : TRecordOutcome{0, std::nullopt, text};
  builder.Finish(outcome, start.start + std::chrono::milliseconds(fields.iDurationMs));
  return builder.ToJsonLine();
}

std::string UtcPlus(const std::string& sStartUtc, std::int64_t iMs) {
  return IsoUtc(TimeOf(sStartUtc) + std::chrono::milliseconds(iMs));
}
