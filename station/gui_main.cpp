// travik-station-gui: the production station in a window, for the people of a line.
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <string>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "record/uUpdateRecord.h"
#include "station/uStationWindow.h"
#include "station/uStationWindowOptions.h"
#include "uVersion.h"
#include "ui/uArguments.h"
#include "ui/uNotificationTexts.h"
#include "ui/uSettings.h"
#include "ui/uSwitches.h"
#include "ui/uUpdateOutcome.h"

namespace {

constexpr const char* kProgram = "travik-station-gui";
constexpr int kFileModeFiles = 2;

// Said on stderr and, since a program started from the desktop's menu has no terminal, in a box.
int Refuse(const std::string& text, int status) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  QMessageBox::critical(nullptr, QString::fromLatin1(kProgram), QString::fromStdString(text));
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The command line is read before anything of the window exists: --help, --version and a usage
  // error need no display.
  QCoreApplication::setApplicationName(kProgram);
  QCoreApplication::setApplicationVersion(TRAVIK_VERSION);
  const TStationWindowParse parse = ParseStationWindowArguments(ArgumentsFromBytes(argc, argv));
  if (const auto status = CommandLineExit(parse, kProgram, TRAVIK_VERSION)) return *status;
  const TStationWindowOptions& options = *parse.options;

  QApplication app(argc, argv);
  TStationWindowSetup setup;
  setup.station.options = options.station;
  setup.station.ports = options.station.ports;
  if (!options.station.bNoRecord) {
    setup.station.sRecordPath = options.station.sRecord.value_or(DefaultRecordPath());
    // A production line keeps a record of every update.
    if (setup.station.sRecordPath.empty()) {
      return Refuse("no place for the update record (" + NoDefaultRecordPathText() +
                        "): give --record PATH or --no-record",
                    kExitUsage);
    }
  }
  setup.station.sUpdateProgram = DefaultUpdateProgram();
  if (!CanRunUpdateProgram(setup.station.sUpdateProgram)) {
    return Refuse("cannot run " + setup.station.sUpdateProgram, kExitFatal);
  }
  // The same rules as travik-update, checked once for every update.
  ReadSwitches(IsInternalMode(), options.station.params);
  if (options.station.sFile && iFileMode != kFileModeFiles) {
    return Refuse("--file needs the internal mode with the switch f:+", kExitUsage);
  }
  if (std::string reason;
      options.station.sFile && !LoadFileImage(*options.station.sFile, &reason)) {
    return Refuse(FileUnreadableText(reason), kExitUsage);
  }

  TStationWindow window(std::move(setup));
  window.showMaximized();
  // Started from the event loop, so that the question appears over the window.
  QTimer::singleShot(0, &window,
                     [&window, &options] { window.StartFromCommandLine(options.bWatch); });
  return QApplication::exec();
}
