/*
 * Turns the arguments into a TStationParse and tells the caller whether to stop there.
 * ParseStationArguments checks how the loggers are chosen before it reads the remaining options,
 * and a failure at any step goes through UsageError. CommandLineExit then prints an error, the
 * help or the version, or lets the program go on. The port helpers serve the station's set-up as
 * well, which passes a job's ports through NamedPorts.
 */
#include "station/uStationOptions.h"

#include <QFile>
#include <cstdio>
#include <set>
#include <sstream>

#include "link/uPortName.h"
#include "station/uStationCommandLine.h"
#include "ui/uArguments.h"
#include "ui/uUpdateOutcome.h"

namespace {

// Empty options are what marks a usage error for CommandLineExit, so they are cleared even when
// parsing had already filled some of them.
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
  // readAll returns whatever it got before a failure, so only the file's error state tells a
  // broken read from a short file.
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
    // For "  COM3 \r" the first kept character is at 2 and the last at 5, so substr takes 5 + 1 -
    // 2 = 4 characters: "COM3". With \r among the blanks, files with Windows line ends work too. A
    // "#" after the name's first character stays part of the name.
    const auto first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos || line[first] == '#') continue;
    ports.push_back(line.substr(first, line.find_last_not_of(kBlanks) + 1 - first));
  }
  return ports;
}

// The first problem found ends the call, and no partial list is returned. The set-up looks for
// "--ports-file " at the start of the error and puts the job's own key there, so the texts about a
// file must keep that beginning.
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
  // The checks run over the joined list, so a port given by --port and again in a file is found as
  // well.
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
  TStationCommandLine line(
      {.synopsis =
           "Usage: travik-station --port NAME [--port NAME]... [--ports-file FILE]\n"
           "                      [OPTION]... [SWITCH...]\n"
           "       travik-station --ports-file FILE [OPTION]... [SWITCH...]\n"
           "       travik-station --all [OPTION]... [SWITCH...]\n"
           "       travik-station --watch [--watch-dir DIR] [OPTION]... [SWITCH...]\n"
           "       travik-station --job FILE [--port NAME... | --ports-file FILE | --all |\n"
           "                      --watch] [OPTION]...\n"
           "       travik-station {--help | --version}\n\n",
       .description =
           "Updates the firmware of many Travik data loggers at once, one travik-update per "
           "logger.\n"
           "Exit status: 0 when every update succeeded, 1 when any failed, 2 for a usage error.",
       .port = "Serial port of a logger, or a serial server's port rfc2217://HOST:PORT or "
               "socket://HOST:PORT; give it once per logger.",
       .watch = "Station mode: updates each logger as it is plugged in, until Ctrl-C.",
       .yes = kYesDescription});
  const QCommandLineOption all("all", "Updates every port that travik-update --list-ports shows.");
  const QCommandLineOption json(
      "json", "Writes the updates' JSON objects, each with its port, and a summary object last.");
  line.parser.addOptions({line.help, line.version, line.job, line.port, line.portsFile, all,
                          line.watch, line.watchDir, line.file, line.yes, line.maxRepeats, json,
                          line.record, line.noRecord, line.forward, line.netMargin});

  TStationParse result;
  // A reference into result: it must not be used once result has been moved into UsageError.
  TStationOptions& o = result.options.emplace();
  QString error;
  if (!line.Parse(arguments, o, result.sHelp, error)) return UsageError(std::move(result), error);
  // Help and version leave before the loggers are counted, so --help alone is not refused for
  // naming none.
  if (o.mode == TStationMode::kHelp || o.mode == TStationMode::kVersion) return result;
  // --port and --ports-file count as one choice, so they can be combined. "--port A --ports-file
  // F" gives 1 and passes; "--port A --all" gives 2 and is refused; 0 passes only with --job.
  const bool named = line.parser.isSet(line.port) || line.parser.isSet(line.portsFile);
  const int modes = int(named) + int(line.parser.isSet(all)) + int(line.parser.isSet(line.watch));
  // A job may name the loggers itself; whether it does is known once it is read.
  if (modes > 1 || (modes == 0 && !line.parser.isSet(line.job))) {
    return UsageError(
        std::move(result),
        "give exactly one of --port NAME... (or --ports-file FILE), --all and --watch");
  }
  if (!line.Read(o, error)) return UsageError(std::move(result), error);
  // The options all and json belong to this function alone, so their results are stored here. The
  // name kept in sLoggersOption lets the set-up refuse --all next to a job that names its loggers.
  if (line.parser.isSet(all)) o.sLoggersOption = "--all";
  // A job without a logger option ends up as kPorts too; applying the job may still change that to
  // kWatch.
  o.mode = line.parser.isSet(all)          ? TStationMode::kAll
           : line.parser.isSet(line.watch) ? TStationMode::kWatch
                                           : TStationMode::kPorts;
  o.bJson = line.parser.isSet(json);
  return result;
}

// Options are tested first because the mode exists only in them. An empty result means that no
// output was made and the station starts.
std::optional<int> CommandLineExit(const TStationParse& parse, const char* program,
                                   const char* version) {
  if (!parse.options) {
    std::fprintf(stderr, "%s: %s\nRun %s --help for the usage.\n", program, parse.sError.c_str(),
                 program);
    return kExitUsage;
  }
  switch (parse.options->mode) {
    case TStationMode::kHelp:
      std::fputs(parse.sHelp.c_str(), stdout);
      return kExitSuccess;
    case TStationMode::kVersion:
      std::printf("%s %s\n", program, version);
      return kExitSuccess;
    default:
      return std::nullopt;
  }
}
