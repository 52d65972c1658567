// travik-station-gui: the production station in a window, for the people of a line.
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <string>

#include "station/uStationSetup.h"
#include "stationgui/uStationWindow.h"
#include "stationgui/uStationWindowOptions.h"
#include "uVersion.h"
#include "ui/uArguments.h"

namespace {

constexpr const char* kProgram = "travik-station-gui";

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
  // Under the line PC's policy the window may start without a job: the operator opens one there.
  TStationSetupResult made = MakeStationSetup(options.station, true);
  if (!made.setup) return Refuse(made.sError, made.iStatus);
  TStationWindowSetup setup;
  setup.station = std::move(*made.setup);
  setup.commandLine = options.station;
  // A job's watch starts as --watch does.
  const bool bWatch = options.bWatch || setup.station.options.mode == TStationMode::kWatch;

  TStationWindow window(std::move(setup));
  window.showMaximized();
  // Started from the event loop, so that the question appears over the window.
  QTimer::singleShot(0, &window, [&window, bWatch] { window.StartFromCommandLine(bWatch); });
  return QApplication::exec();
}
