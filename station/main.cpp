// travik-station: many Travik loggers updated at once, or each as it is plugged in.
#include <QCoreApplication>
#include <cstdio>
#include <iostream>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "link/uSysfsRoot.h"
#include "record/uUpdateRecord.h"
#include "station/uStation.h"
#include "station/uStationPorts.h"
#include "station/uStationTerminal.h"
#include "uVersion.h"
#include "ui/uArguments.h"
#include "ui/uNotificationTexts.h"
#include "ui/uSettings.h"
#include "ui/uSwitches.h"
#include "ui/uUpdateOutcome.h"

namespace {

constexpr const char* kProgram = "travik-station";
constexpr int kFileModeFiles = 2;

void Tell(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  std::fflush(stderr);
}

// The question on the terminal, as travik-update asks it.
bool Confirm(const std::string& question) {
  std::fputs(TerminalQuestion(question).c_str(), stderr);
  std::fflush(stderr);
  std::string answer;
  return std::getline(std::cin, answer) && IsYesAnswer(answer);
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(kProgram);
  QCoreApplication::setApplicationVersion(TRAVIK_VERSION);
  const TStationParse parse = ParseStationArguments(ArgumentsFromBytes(argc, argv));
  if (const auto status = CommandLineExit(parse, kProgram, TRAVIK_VERSION)) return *status;
  TStationSetup setup;
  setup.options = *parse.options;
  const TStationOptions& options = setup.options;
  setup.sSysfsRoot = SysfsRoot();
  if (!options.bNoRecord) {
    setup.sRecordPath = options.sRecord.value_or(DefaultRecordPath());
    // A production line keeps a record of every update: without a place for it, say so before
    // any logger is touched instead of updating a whole batch unrecorded.
    if (setup.sRecordPath.empty()) {
      Tell("no place for the update record (" + NoDefaultRecordPathText() +
           "): give --record PATH or --no-record; nothing was sent");
      return kExitUsage;
    }
  }
  setup.sUpdateProgram = DefaultUpdateProgram();
  if (!CanRunUpdateProgram(setup.sUpdateProgram)) {
    Tell("cannot run " + setup.sUpdateProgram + "; nothing was sent");
    return kExitFatal;
  }

  // The same rules as travik-update, checked once for every update.
  ReadSwitches(IsInternalMode(), options.params);
  if (options.sFile && iFileMode != kFileModeFiles) {
    Tell("--file needs the internal mode with the switch f:+; nothing was sent");
    return kExitUsage;
  }
  // Checked once here: every child would refuse it, each a failed update of its logger.
  if (std::string reason; options.sFile && !LoadFileImage(*options.sFile, &reason)) {
    Tell(FileUnreadableText(reason) + "; nothing was sent");
    return kExitUsage;
  }
  if (options.mode == TStationMode::kPorts) setup.ports = options.ports;
  if (options.mode == TStationMode::kAll) {
    setup.ports = ListedPorts(setup.sSysfsRoot);
    if (setup.ports.empty()) {
      Tell("no serial port found; nothing was updated");
      return kExitFatal;
    }
  }
  // Asked once, for every logger the station will update.
  if (const auto question = UpdatePrompt(); question && !options.sFile && !options.bYes) {
    if (!IsTerminal(stdin)) {
      Tell("the updates must be confirmed: give --yes, or run on a terminal; nothing was sent");
      return kExitUsage;
    }
    if (!Confirm(*question)) {
      Tell("not confirmed; nothing was sent");
      return kExitUsage;
    }
  }

  const TViewKind kind = options.bJson             ? TViewKind::kJson
                         : PrepareLiveView(stdout) ? TViewKind::kLive
                                                   : TViewKind::kPlain;
  const auto view = MakeStationView(kind, stdout);
  return RunStation(setup, *view);
}
