#include "station/uStationOptions.h"

#include <QCommandLineParser>
#include <set>

#include "link/uPortName.h"
#include "ui/uArguments.h"

namespace {

TStationParse UsageError(TStationParse result, const QString& text) {
  result.options.reset();
  result.sError = text.toStdString();
  return result;
}

}  // namespace

TStationParse ParseStationArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Updates the firmware of many Travik data loggers at once, one travik-update per logger.\n"
      "Exit status: 0 when every update succeeded, 1 when any failed, 2 for a usage error.");
  const QCommandLineOption help({"h", "help"}, "Shows this help.");
  const QCommandLineOption version("version", "Shows the version.");
  const QCommandLineOption port("port", "Serial port of a logger; give it once per logger.",
                                "NAME");
  const QCommandLineOption all("all", "Updates every port that travik-update --list-ports shows.");
  const QCommandLineOption watch(
      "watch", "Station mode: updates each logger as it is plugged in, until Ctrl-C.");
  const QCommandLineOption watchDir(
      "watch-dir", "With --watch: takes the ports that appear in DIR instead of the serial ports.",
      "DIR");
  const QCommandLineOption file(
      "file", "Update file to program instead of the built-in image (internal mode, f:+).", "PATH");
  const QCommandLineOption yes("yes", "Answers the confirmation question with Yes.");
  const QCommandLineOption maxRepeats(
      "max-repeats",
      QString("Repeats each update at most N times after a communication or programming error "
              "(default %1).")
          .arg(kStationDefaultMaxRepeats),
      "N");
  const QCommandLineOption json(
      "json", "Writes the updates' JSON objects, each with its port, and a summary object last.");
  const QCommandLineOption record("record", "Appends the update record to PATH.", "PATH");
  const QCommandLineOption noRecord("no-record", "Writes no update record.");
  for (const auto& option :
       {help, version, port, all, watch, watchDir, file, yes, maxRepeats, json, record, noRecord}) {
    parser.addOption(option);
  }
  parser.addPositionalArgument(
      "SWITCH", "Start-up switches for every update: cc:- cf:- cp:- ci:- upid:N mf:+ mf:- f:+",
      "[SWITCH...]");

  TStationParse result;
  TStationOptions options;
  options.params.push_back(arguments.isEmpty() ? std::string() : ArgumentBytes(arguments.first()));
  result.options = options;
  const bool parsed = parser.parse(arguments);
  result.sHelp = parser.helpText().toStdString();
  if (!parsed) return UsageError(std::move(result), parser.errorText());

  TStationOptions& o = *result.options;
  if (parser.isSet(help)) {
    o.mode = TStationMode::kHelp;
    return result;
  }
  if (parser.isSet(version)) {
    o.mode = TStationMode::kVersion;
    return result;
  }
  for (const QString& argument : parser.positionalArguments()) {
    if (!IsSwitch(argument)) {
      return UsageError(std::move(result), QString("unknown argument \"%1\"").arg(argument));
    }
    o.params.push_back(ArgumentBytes(argument));
  }

  const int modes = int(parser.isSet(port)) + int(parser.isSet(all)) + int(parser.isSet(watch));
  if (modes != 1) {
    return UsageError(std::move(result), "give exactly one of --port NAME..., --all and --watch");
  }
  if (parser.isSet(watchDir) && !parser.isSet(watch)) {
    return UsageError(std::move(result), "--watch-dir needs --watch");
  }
  if (parser.isSet(record) && parser.isSet(noRecord)) {
    return UsageError(std::move(result), "give --record PATH or --no-record, not both");
  }
  if (parser.isSet(port)) {
    o.mode = TStationMode::kPorts;
    std::set<std::string> seen;
    for (const QString& name : parser.values(port)) {
      if (name.isEmpty()) return UsageError(std::move(result), "--port needs a port name");
      // A malformed serial server's port would only fail in its child, after the others started.
      if (std::string reason;
          IsNetPortName(ArgumentBytes(name)) && !ParseNetPortName(ArgumentBytes(name), reason)) {
        return UsageError(std::move(result), QString::fromStdString(reason));
      }
      // Two updates on one port would fight over it.
      if (!seen.insert(ArgumentBytes(name)).second) {
        return UsageError(std::move(result), QString("port \"%1\" is given twice").arg(name));
      }
      o.ports.push_back(ArgumentBytes(name));
    }
  } else {
    o.mode = parser.isSet(all) ? TStationMode::kAll : TStationMode::kWatch;
  }
  o.sWatchDir = ArgumentBytes(parser.value(watchDir));
  QString error;
  if (parser.isSet(file)) {
    o.sFile = FileOptionValue(parser.value(file), error);
    if (!o.sFile) return UsageError(std::move(result), error);
  }
  o.bYes = parser.isSet(yes);
  o.bJson = parser.isSet(json);
  if (parser.isSet(record)) {
    o.sRecord = RecordOptionValue(parser.value(record), error);
    if (!o.sRecord) return UsageError(std::move(result), error);
  }
  o.bNoRecord = parser.isSet(noRecord);
  if (parser.isSet(maxRepeats)) {
    const auto n = MaxRepeatsOptionValue(parser.value(maxRepeats), error);
    if (!n) return UsageError(std::move(result), error);
    o.iMaxRepeats = *n;
  }
  return result;
}
