#include "stationgui/uStationWindowOptions.h"

#include "station/uStationCommandLine.h"

namespace {

TStationWindowParse UsageError(TStationWindowParse result, const QString& text) {
  result.options.reset();
  result.sError = text.toStdString();
  return result;
}

}  // namespace

TStationWindowParse ParseStationWindowArguments(const QStringList& arguments) {
  TStationCommandLine line(
      {.synopsis = "Usage: travik-station-gui [--port NAME]... [--ports-file FILE]\n"
                   "                          [--watch [--watch-dir DIR]] [--yes] [OPTION]...\n"
                   "                          [SWITCH...]\n"
                   "       travik-station-gui --job FILE [OPTION]...\n"
                   "       travik-station-gui {--help | --version}\n\n",
       .description =
           "The production station in a window: updates the firmware of many Travik data "
           "loggers at once, one travik-update per logger.",
       .port = "Serial port of a logger, or a serial server's port rfc2217://HOST:PORT or "
               "socket://HOST:PORT; give it once per logger. Chosen in the window; updated at once "
               "with --yes.",
       .watch = "Station mode from the start: updates each logger as it is plugged in.",
       .yes =
           "Answers the confirmation question with Yes for the ports and the watch given here."});
  line.parser.addOptions({line.help, line.version, line.job, line.port, line.portsFile, line.watch,
                          line.watchDir, line.file, line.yes, line.maxRepeats, line.record,
                          line.noRecord, line.forward, line.netMargin});

  TStationWindowParse result;
  TStationWindowOptions& windowOptions = result.options.emplace();
  TStationOptions& o = windowOptions.station;
  QString error;
  if (!line.Parse(arguments, o, result.sHelp, error)) return UsageError(std::move(result), error);
  if (o.mode == TStationMode::kHelp || o.mode == TStationMode::kVersion) return result;
  if (!line.Read(o, error)) return UsageError(std::move(result), error);
  o.mode = TStationMode::kPorts;
  windowOptions.bWatch = line.parser.isSet(line.watch);
  return result;
}

std::optional<int> CommandLineExit(const TStationWindowParse& parse, const char* program,
                                   const char* version) {
  TStationParse station{.options = std::nullopt, .sError = parse.sError, .sHelp = parse.sHelp};
  if (parse.options) station.options = parse.options->station;
  return CommandLineExit(station, program, version);
}
