#include "station/uStationOptions.h"

#include <QCommandLineParser>
#include <QFile>
#include <set>
#include <sstream>

#include "link/uPortName.h"
#include "link/uRS232.h"
#include "ui/uArguments.h"

namespace {

TStationParse UsageError(TStationParse result, const QString& text) {
  result.options.reset();
  result.sError = text.toStdString();
  return result;
}

// The text of a --ports-file, or nothing with the reason.
std::optional<std::string> ReadPortsFile(const QString& path, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = QString("--ports-file %1: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  const QByteArray text = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    error = QString("--ports-file %1: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  return text.toStdString();
}

}  // namespace

std::vector<std::string> PortsFileLines(const std::string& text) {
  std::vector<std::string> ports;
  std::istringstream lines(text);
  constexpr const char* kBlanks = " \t\r\f\v";
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos || line[first] == '#') continue;
    ports.push_back(line.substr(first, line.find_last_not_of(kBlanks) + 1 - first));
  }
  return ports;
}

std::optional<std::vector<std::string>> NamedPorts(const QStringList& names,
                                                   const QStringList& files, QString& error) {
  std::vector<std::string> all;
  for (const QString& name : names) {
    if (name.isEmpty()) {
      error = "--port needs a port name";
      return std::nullopt;
    }
    all.push_back(ArgumentBytes(name));
  }
  for (const QString& path : files) {
    const auto text = ReadPortsFile(path, error);
    if (!text) return std::nullopt;
    const auto lines = PortsFileLines(*text);
    if (lines.empty()) {
      error = QString("--ports-file %1 names no port").arg(path);
      return std::nullopt;
    }
    all.insert(all.end(), lines.begin(), lines.end());
  }
  std::set<std::string> seen;
  for (const std::string& name : all) {
    // A malformed serial server's port would only fail in its child, after the others started.
    if (std::string reason; IsNetPortName(name) && !ParseNetPortName(name, reason)) {
      error = QString::fromStdString(reason);
      return std::nullopt;
    }
    // Two updates on one port would fight over it.
    if (!seen.insert(name).second) {
      error = QString("port \"%1\" is given twice").arg(QString::fromStdString(name));
      return std::nullopt;
    }
  }
  return all;
}

TStationParse ParseStationArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Updates the firmware of many Travik data loggers at once, one travik-update per logger.\n"
      "Exit status: 0 when every update succeeded, 1 when any failed, 2 for a usage error.");
  const QCommandLineOption help({"h", "help"}, "Shows this help.");
  const QCommandLineOption version("version", "Shows the version.");
  const QCommandLineOption port(
      "port",
      "Serial port of a logger, or a serial server's port rfc2217://HOST:PORT or "
      "socket://HOST:PORT; give it once per logger.",
      "NAME");
  const QCommandLineOption portsFile(
      "ports-file", "Takes the ports named in FILE as well: one a line, # begins a comment line.",
      "FILE");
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
  const QCommandLineOption netMargin(
      "net-margin",
      QString("Adds MS milliseconds to each read deadline of a serial server's port (default %1).")
          .arg(kDefaultNetReadMarginMs),
      "MS");
  for (const auto& option : {help, version, port, portsFile, all, watch, watchDir, file, yes,
                             maxRepeats, json, record, noRecord, netMargin}) {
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

  const bool named = parser.isSet(port) || parser.isSet(portsFile);
  const int modes = int(named) + int(parser.isSet(all)) + int(parser.isSet(watch));
  if (modes != 1) {
    return UsageError(
        std::move(result),
        "give exactly one of --port NAME... (or --ports-file FILE), --all and --watch");
  }
  if (parser.isSet(watchDir) && !parser.isSet(watch)) {
    return UsageError(std::move(result), "--watch-dir needs --watch");
  }
#ifdef _WIN32
  // Windows has no folder where a port's device appears; the watch takes the COM ports.
  if (parser.isSet(watchDir)) {
    return UsageError(std::move(result),
                      "--watch-dir is for Linux; on Windows --watch takes the "
                      "COM ports of plugged-in loggers");
  }
#endif
  if (parser.isSet(record) && parser.isSet(noRecord)) {
    return UsageError(std::move(result), "give --record PATH or --no-record, not both");
  }
  QString error;
  if (named) {
    o.mode = TStationMode::kPorts;
    auto ports = NamedPorts(parser.values(port), parser.values(portsFile), error);
    if (!ports) return UsageError(std::move(result), error);
    o.ports = std::move(*ports);
  } else {
    o.mode = parser.isSet(all) ? TStationMode::kAll : TStationMode::kWatch;
  }
  o.sWatchDir = ArgumentBytes(parser.value(watchDir));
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
  if (parser.isSet(netMargin)) {
    o.iNetMarginMs = NetMarginOptionValue(parser.value(netMargin), error);
    if (!o.iNetMarginMs) return UsageError(std::move(result), error);
  }
  return result;
}
