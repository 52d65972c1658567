/*
 * Turns the command line into TStationOptions in two steps that share one Qt parser. Parse comes
 * first: it splits the arguments, fills the help text, settles help and version and collects the
 * start-up switches. Read then takes the option values from that parser, so it has nothing to go
 * by until Parse has run. Both report a problem by returning false with a text in `error`.
 */
#include "station/uStationCommandLine.h"

#include "station/uStationForward.h"
#include "ui/uArguments.h"

// The wording that can differ between callers (synopsis, description, port, watch, yes) comes from
// `texts`; the other help texts are fixed here.
TStationCommandLine::TStationCommandLine(const TTexts& texts)
    : synopsis(texts.synopsis),
      help(HelpOption()),
      version(VersionOption("Shows the version.")),
      job("job",
          "Runs the production job FILE: the image it approves (refused unless its SHA-256 is the "
          "job's) with the switches, repeats, network margin and loggers it fixes.",
          "FILE"),
      port("port", texts.port, "NAME"),
      portsFile("ports-file",
                "Takes the ports named in FILE as well: one a line, # begins a comment line.",
                "FILE"),
      watch("watch", texts.watch),
      watchDir("watch-dir",
               "With --watch: takes the ports that appear in DIR instead of the serial ports.",
               "DIR"),
      file(FileOption()),
      yes(YesOption(texts.yes)),
      maxRepeats(MaxRepeatsOption(
          QString("Repeats each update at most N times after a communication or programming error "
                  "(default %1).")
              .arg(kStationDefaultMaxRepeats))),
      record(RecordOption("Appends the update record to PATH.")),
      noRecord(NoRecordOption()),
      forward(
          "forward",
          "Sends each line of the update record to the plant's PostgreSQL database URL as well, "
          "as travik-record push --follow does; lines the database cannot take yet wait in the "
          "record file. A password in URL is refused.",
          "URL"),
      netMargin(NetMarginOption()) {
  parser.setApplicationDescription(texts.description);
  AddSwitchArgument(parser, "Start-up switches for every update");
}

bool TStationCommandLine::Parse(const QStringList& arguments, TStationOptions& o,
                                std::string& helpText, QString& error) {
  // Element 0 holds the program's name, or an empty string for an empty list, and the switches
  // follow it. ChildArguments copies from the second element on, so this one must be present even
  // when there are no switches.
  o.params.push_back(arguments.isEmpty() ? std::string() : ArgumentBytes(arguments.first()));
  const bool parsed = parser.parse(arguments);
  // Filled before the result is looked at, so the caller has the help text after a parse error
  // too.
  helpText = HelpText(parser, synopsis);
  if (!parsed) {
    error = parser.errorText();
    return false;
  }
  // Help wins when both are given. Returning here leaves the switches unread, so a bad switch
  // cannot keep the help from being shown.
  if (parser.isSet(help) || parser.isSet(version)) {
    o.mode = parser.isSet(help) ? TStationMode::kHelp : TStationMode::kVersion;
    return true;
  }
  return AppendSwitches(parser.positionalArguments(), o.params, error);
}

// Stops at the first problem; `o` may then be partly filled and is not fit for use.
bool TStationCommandLine::Read(TStationOptions& o, QString& error) const {
  if (parser.isSet(job)) {
    if (parser.value(job).isEmpty()) {
      error = "--job needs the name of a job file, not \"\"";
      return false;
    }
    o.sJob = ArgumentBytes(parser.value(job));
  }
  // A job's watch takes the folder too; whether the job watches is known once it is read.
  if (parser.isSet(watchDir) && !parser.isSet(watch) && !parser.isSet(job)) {
    error = "--watch-dir needs --watch";
    return false;
  }
#ifdef _WIN32
  // Windows has no folder where a port's device appears; the watch takes the COM ports.
  if (parser.isSet(watchDir)) {
    error =
        "--watch-dir is for Linux; on Windows --watch takes the COM ports of plugged-in loggers";
    return false;
  }
#endif
  if (parser.isSet(record) && parser.isSet(noRecord)) {
    error = "give --record PATH or --no-record, not both";
    return false;
  }
  auto ports = NamedPorts(parser.values(port), parser.values(portsFile), error);
  if (!ports) return false;
  o.ports = std::move(*ports);
  // The order of this list decides, not that of the command line: `--watch --port X` gives
  // "--port".
  for (const QCommandLineOption* loggers : {&port, &portsFile, &watch}) {
    if (o.sLoggersOption.empty() && parser.isSet(*loggers)) {
      o.sLoggersOption = "--" + loggers->names().front().toStdString();
    }
  }
  o.sWatchDir = ArgumentBytes(parser.value(watchDir));
  if (parser.isSet(file)) {
    o.sFile = FileOptionValue(parser.value(file), error);
    if (!o.sFile) return false;
  }
  o.bYes = parser.isSet(yes);
  if (parser.isSet(record)) {
    o.sRecord = RecordOptionValue(parser.value(record), error);
    if (!o.sRecord) return false;
  }
  o.bNoRecord = parser.isSet(noRecord);
  if (parser.isSet(forward)) {
    const std::string url = ArgumentBytes(parser.value(forward));
    // The URL is never repeated: it might hold a password.
    if (url.empty()) {
      error = "--forward needs the database's URL, not \"\"";
      return false;
    }
    if (const std::string problem = ForwardUrlProblem(url); !problem.empty()) {
      error = QString::fromStdString("--forward: " + problem);
      return false;
    }
    // Relies on bNoRecord having been set above.
    if (o.bNoRecord) {
      error = "--forward sends the update record: not with --no-record";
      return false;
    }
    o.sForward = url;
  }
  if (parser.isSet(maxRepeats)) {
    const auto n = MaxRepeatsOptionValue(parser.value(maxRepeats), error);
    if (!n) return false;
    o.iMaxRepeats = *n;
    // Tells a given number from the default, even when both are equal.
    o.bMaxRepeatsGiven = true;
  }
  if (parser.isSet(netMargin)) {
    // Stays empty without the option, and ChildArguments then passes no --net-margin on.
    o.iNetMarginMs = NetMarginOptionValue(parser.value(netMargin), error);
    if (!o.iNetMarginMs) return false;
  }
  return true;
}
