/*
 * Turns the window program's command line into a result that holds the help text and either
 * options or an error. The options are declared first, parsed in one go, and then checked one
 * after another, and the first bad value ends the work through UsageError. The value helpers
 * return nothing on failure and put the reason into one shared error string. A request for help or
 * the version returns before the switches, ports and other values are checked.
 */
#include "station/uStationWindowOptions.h"

#include <QCommandLineParser>

#include "link/uRS232.h"
#include "ui/uArguments.h"

namespace {

// Dropping the options leaves a refused command line with nothing to run, while the help text
// already stored in the result stays available to the caller.
TStationWindowParse UsageError(TStationWindowParse result, const QString& text) {
  result.options.reset();
  result.sError = text.toStdString();
  return result;
}

}  // namespace

TStationWindowParse ParseStationWindowArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "The production station in a window: updates the firmware of many Travik data loggers at "
      "once, one travik-update per logger.");
  const QCommandLineOption help({"h", "help"}, "Shows this help.");
  const QCommandLineOption version("version", "Shows the version.");
  const QCommandLineOption port(
      "port",
      "Serial port of a logger, or a serial server's port rfc2217://HOST:PORT or "
      "socket://HOST:PORT; give it once per logger. Chosen in the window; updated at once with "
      "--yes.",
      "NAME");
  const QCommandLineOption portsFile(
      "ports-file", "Takes the ports named in FILE as well: one a line, # begins a comment line.",
      "FILE");
  const QCommandLineOption watch(
      "watch", "Station mode from the start: updates each logger as it is plugged in.");
  const QCommandLineOption watchDir(
      "watch-dir", "With --watch: takes the ports that appear in DIR instead of the serial ports.",
      "DIR");
  const QCommandLineOption file(
      "file", "Update file to program instead of the built-in image (internal mode, f:+).", "PATH");
  const QCommandLineOption yes(
      "yes", "Answers the confirmation question with Yes for the ports and the watch given here.");
  const QCommandLineOption maxRepeats(
      "max-repeats",
      QString("Repeats each update at most N times after a communication or programming error "
              "(default %1).")
          .arg(kStationDefaultMaxRepeats),
      "N");
  const QCommandLineOption record("record", "Appends the update record to PATH.", "PATH");
  const QCommandLineOption noRecord("no-record", "Writes no update record.");
  const QCommandLineOption netMargin(
      "net-margin",
      QString("Adds MS milliseconds to each read deadline of a serial server's port (default %1).")
          .arg(kDefaultNetReadMarginMs),
      "MS");
  for (const auto& option : {help, version, port, portsFile, watch, watchDir, file, yes, maxRepeats,
                             record, noRecord, netMargin}) {
    parser.addOption(option);
  }
  parser.addPositionalArgument(
      "SWITCH", "Start-up switches for every update: cc:- cf:- cp:- ci:- upid:N mf:+ mf:- f:+",
      "[SWITCH...]");

  TStationWindowParse result;
  TStationWindowOptions windowOptions;
  // The first parameter is the program's own name, or an empty string when the list is empty, so
  // the start-up switches begin at index 1 as they do in argv.
  windowOptions.station.params.push_back(arguments.isEmpty() ? std::string()
                                                             : ArgumentBytes(arguments.first()));
  result.options = windowOptions;
  // parse() reports a failure by its return value, where process() would end the program. The help
  // text is taken before the failure is looked at, so a usage error carries it too.
  const bool parsed = parser.parse(arguments);
  result.sHelp = parser.helpText().toStdString();
  if (!parsed) return UsageError(std::move(result), parser.errorText());

  // This refers into the result itself, so what is set here is returned with it. It must not be
  // used once the result has been moved into UsageError.
  TStationOptions& o = result.options->station;
  // Help comes before version, and both before the checks below: "--help --watch-dir DIR" shows
  // the help although --watch is absent. An option the parser does not know has already been
  // refused by then.
  if (parser.isSet(help)) {
    o.mode = TStationMode::kHelp;
    return result;
  }
  if (parser.isSet(version)) {
    o.mode = TStationMode::kVersion;
    return result;
  }
  // Switches such as cf:- have no leading dash, so the parser hands them over as positional
  // arguments. Their order is kept, and a port name given without --port is refused here unless it
  // reads as a switch.
  for (const QString& argument : parser.positionalArguments()) {
    if (!IsSwitch(argument)) {
      return UsageError(std::move(result), QString("unknown argument \"%1\"").arg(argument));
    }
    o.params.push_back(ArgumentBytes(argument));
  }
  if (parser.isSet(watchDir) && !parser.isSet(watch)) {
    return UsageError(std::move(result), "--watch-dir needs --watch");
  }
  if (parser.isSet(record) && parser.isSet(noRecord)) {
    return UsageError(std::move(result), "give --record PATH or --no-record, not both");
  }

  QString error;
  auto ports = NamedPorts(parser.values(port), parser.values(portsFile), error);
  if (!ports) return UsageError(std::move(result), error);
  o.ports = std::move(*ports);
  // The mode stays kPorts even with --watch. The wish to watch travels in bWatch, which the
  // window's main combines with the mode that the setup yields.
  o.mode = TStationMode::kPorts;
  result.options->bWatch = parser.isSet(watch);
  o.sWatchDir = ArgumentBytes(parser.value(watchDir));
  // The value is read only when the option was given, because the parser returns an empty string
  // for an absent one. An absent --file thus leaves sFile untouched.
  if (parser.isSet(file)) {
    o.sFile = FileOptionValue(parser.value(file), error);
    if (!o.sFile) return UsageError(std::move(result), error);
  }
  o.bYes = parser.isSet(yes);
  if (parser.isSet(record)) {
    o.sRecord = RecordOptionValue(parser.value(record), error);
    if (!o.sRecord) return UsageError(std::move(result), error);
  }
  o.bNoRecord = parser.isSet(noRecord);
  if (parser.isSet(maxRepeats)) {
    // The limit goes through a local optional, since iMaxRepeats takes a plain number. Without the
    // option it keeps the value TStationOptions starts with.
    const auto n = MaxRepeatsOptionValue(parser.value(maxRepeats), error);
    if (!n) return UsageError(std::move(result), error);
    o.iMaxRepeats = *n;
  }
  if (parser.isSet(netMargin)) {
    o.iNetMarginMs = NetMarginOptionValue(parser.value(netMargin), error);
    if (!o.iNetMarginMs) return UsageError(std::move(result), error);
  }
  return result;
}
