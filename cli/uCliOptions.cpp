#include "cli/uCliOptions.h"

#include <QCommandLineParser>
#include <algorithm>

namespace {

bool IsSwitch(const QString& argument) {
  return std::any_of(kSwitchKeys.begin(), kSwitchKeys.end(), [&](const char* key) {
    return argument.startsWith(QLatin1String(key), Qt::CaseInsensitive);
  });
}

TCliParse UsageError(TCliParse result, const QString& text) {
  result.options.reset();
  result.sError = text.toStdString();
  return result;
}

}  // namespace

TCliParse ParseCliArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Updates the firmware of a Travik data logger on a serial port.\n"
      "Exit status: 0 success; the error code of the run (10, 11, 20, 40 to 47, 60, 70);\n"
      "30 or 44 when --max-repeats is used up; 1 for a fatal error; 2 for a usage error.");
  const QCommandLineOption help({"h", "help"}, "Shows this help.");
  const QCommandLineOption port("port", "Serial port of the logger (a device path).", "NAME");
  const QCommandLineOption file(
      "file", "Update file to program instead of the built-in image (internal mode, f:+).", "PATH");
  const QCommandLineOption readInfo("read-info",
                                    "Only read the logger's information (internal mode).");
  const QCommandLineOption yes("yes", "Answers the confirmation question with Yes.");
  const QCommandLineOption maxRepeats(
      "max-repeats",
      "Repeats the update at most N times after a communication or programming error.", "N");
  const QCommandLineOption json("json", "Writes one JSON object per line instead of report lines.");
  const QCommandLineOption record(
      "record", "Appends the update's record line to PATH instead of the default file.", "PATH");
  const QCommandLineOption noRecord("no-record", "Writes no update record.");
  const QCommandLineOption listPorts("list-ports", "Lists the serial ports, one per line.");
  const QCommandLineOption overview("overview", "Shows the firmware images as a table.");
  for (const auto& option :
       {help, port, file, readInfo, yes, maxRepeats, json, record, noRecord, listPorts, overview}) {
    parser.addOption(option);
  }
  parser.addPositionalArgument(
      "SWITCH", "Start-up switches: cc:- cf:- cp:- ci:- upid:N mf:+ mf:- f:+", "[SWITCH...]");

  TCliParse result;
  TCliOptions options;
  options.params.push_back(arguments.isEmpty() ? std::string() : arguments.first().toStdString());
  result.options = options;
  const bool parsed = parser.parse(arguments);
  result.sHelp = parser.helpText().toStdString();
  if (!parsed) return UsageError(std::move(result), parser.errorText());

  if (parser.isSet(help)) {
    result.options->mode = TCliMode::kHelp;
    return result;
  }
  for (const QString& argument : parser.positionalArguments()) {
    if (!IsSwitch(argument)) {
      return UsageError(std::move(result), QString("unknown argument \"%1\"").arg(argument));
    }
    result.options->params.push_back(argument.toStdString());
  }

  const int modes =
      int(parser.isSet(port)) + int(parser.isSet(listPorts)) + int(parser.isSet(overview));
  if (modes != 1) {
    return UsageError(std::move(result),
                      "give exactly one of --port NAME, --list-ports and --overview");
  }
  if (!parser.isSet(port)) {
    const bool extra = parser.isSet(file) || parser.isSet(readInfo) || parser.isSet(yes) ||
                       parser.isSet(maxRepeats) || parser.isSet(json) || parser.isSet(record) ||
                       parser.isSet(noRecord) || result.options->params.size() > 1;
    if (extra) {
      return UsageError(std::move(result),
                        "--list-ports and --overview take no further options or switches");
    }
    result.options->mode = parser.isSet(listPorts) ? TCliMode::kListPorts : TCliMode::kOverview;
    return result;
  }

  TCliOptions& o = *result.options;
  o.mode = TCliMode::kUpdate;
  o.sPort = parser.value(port).toStdString();
  if (parser.isSet(file)) o.sFile = parser.value(file).toStdString();
  o.bReadInfo = parser.isSet(readInfo);
  o.bYes = parser.isSet(yes);
  o.bJson = parser.isSet(json);
  if (parser.isSet(record) && parser.isSet(noRecord)) {
    return UsageError(std::move(result), "give either --record PATH or --no-record, not both");
  }
  if (parser.isSet(record)) {
    if (parser.value(record).isEmpty()) {
      return UsageError(std::move(result), "--record needs the path of a file");
    }
    o.sRecordPath = parser.value(record).toStdString();
  }
  o.bNoRecord = parser.isSet(noRecord);
  if (parser.isSet(maxRepeats)) {
    bool ok = false;
    const int n = parser.value(maxRepeats).toInt(&ok);
    if (!ok || n < 0) {
      return UsageError(std::move(result),
                        QString("--max-repeats needs a whole number of 0 or more, not \"%1\"")
                            .arg(parser.value(maxRepeats)));
    }
    o.iMaxRepeats = n;
  }
  return result;
}
