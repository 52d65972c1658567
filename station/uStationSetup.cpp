#include "station/uStationSetup.h"

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "record/uUpdateRecord.h"
#include "ui/uNotificationTexts.h"
#include "ui/uSettings.h"
#include "ui/uSwitches.h"
#include "ui/uUpdateOutcome.h"

namespace {

TStationSetupResult Refused(std::string text, int status) {
  return {std::nullopt, std::move(text), status};
}

}  // namespace

TStationSetupResult MakeStationSetup(const TStationOptions& options) {
  TStationSetup setup;
  setup.options = options;
  if (!options.bNoRecord) {
    setup.sRecordPath = options.sRecord.value_or(DefaultRecordPath());
    if (setup.sRecordPath.empty()) {
      return Refused("no place for the update record (" + NoDefaultRecordPathText() +
                         "): give --record PATH or --no-record",
                     kExitUsage);
    }
  }
  setup.sUpdateProgram = DefaultUpdateProgram();
  if (!CanRunUpdateProgram(setup.sUpdateProgram)) {
    return Refused("cannot run " + setup.sUpdateProgram, kExitFatal);
  }
  ReadSwitches(IsInternalMode(), options.params);
  if (options.sFile && iFileMode != kFileModeFiles) {
    return Refused("--file needs the internal mode with the switch f:+", kExitUsage);
  }
  if (std::string reason; options.sFile && !LoadFileImage(*options.sFile, &reason)) {
    return Refused(FileUnreadableText(reason), kExitUsage);
  }
  if (options.mode == TStationMode::kPorts) setup.ports = options.ports;
  return {std::move(setup), {}, kExitSuccess};
}
