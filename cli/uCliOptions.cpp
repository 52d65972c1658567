/*
 * Turns the argument list of travik-update into a TCliOptions in stages. ParseCliArguments works
 * from the command line alone: it picks one mode, checks each value and, for --job, keeps only the
 * file's name. ApplyJob then merges a job that the caller has already read, and CliPolicyRefusal
 * tests the options against a line policy. Both take a filled optional, or a second entry in
 * params, to mean "given on the command line". As ApplyJob fills those same fields,
 * CliPolicyRefusal sees the operator's own choices only while ApplyJob has not yet run.
 */
#include "cli/uCliOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>

#include "firmware/uFileText.h"
#include "job/uJobFolder.h"
#include "link/uPortName.h"
#include "ui/uArguments.h"

namespace {

// Dropping the options is what marks the result as a usage error. The help text and bJson survive,
// so the caller can still report in the form that was asked for.
TCliParse UsageError(TCliParse result, const QString& text) {
  result.options.reset();
  result.sError = text.toStdString();
  return result;
}

// The first lines of the help.
constexpr const char* kSynopsis =
    "Usage: travik-update --port NAME [--file PATH] [--read-info] [--yes] [--max-repeats N]\n"
    "                     [--json] [--record PATH | --no-record] [--net-margin MS]\n"
    "                     [--cancel-on-eof] [SWITCH...]\n"
    "       travik-update --job FILE [--job-sha256 HEX] [--port NAME] [--read-info]\n"
    "                     [--yes] [--json] [--record PATH | --no-record] [--cancel-on-eof]\n"
    "       travik-update --list-ports\n"
    "       travik-update --overview\n"
    "       travik-update --version\n\n";

}  // namespace

TCliParse ParseCliArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Updates the firmware of a Travik data logger on a serial port.\n"
      "Exit status: 0 success; the error code of the run (10, 11, 20, 40 to 47, 60, 70);\n"
      "30 or 44 when --max-repeats is used up; 1 for a fatal error; 2 for a usage error,\n"
      "a refused confirmation or an update file that cannot be used.");
  const QCommandLineOption help = HelpOption();
  const QCommandLineOption version = VersionOption("Shows the program's version.");
  const QCommandLineOption port(
      "port",
      "Serial port of the logger (a device path; on Windows a name such as COM3), or a "
      "serial server's port rfc2217://HOST:PORT or socket://HOST:PORT.",
      "NAME");
  const QCommandLineOption file = FileOption();
  const QCommandLineOption readInfo("read-info",
                                    "Only read the logger's information (internal mode).");
  const QCommandLineOption yes = YesOption();
  const QCommandLineOption maxRepeats = MaxRepeatsOption(
      "Repeats the update at most N times after a communication or programming error.");
  const QCommandLineOption json(
      "json", "Writes one JSON object per line instead of report lines; the outcome comes last.");
  const QCommandLineOption record =
      RecordOption("Appends the update's record line to PATH instead of the default file.");
  const QCommandLineOption noRecord = NoRecordOption();
  const QCommandLineOption netMargin = NetMarginOption();
  const QCommandLineOption cancelOnEof(
      "cancel-on-eof",
      "Cancels the update when standard input, a pipe, reaches its end (the program that started "
      "this one closed it or went away).");
  const QCommandLineOption job(
      "job",
      "Runs the production job FILE: the image it approves (refused unless its SHA-256 is the "
      "job's) with the switches, repeats, network margin and port it fixes.",
      "FILE");
  const QCommandLineOption jobSha256(
      "job-sha256",
      "With --job: refuses the job unless its file's SHA-256 is HEX; --port then names one of the "
      "job's loggers (travik-station passes both to each update).",
      "HEX");
  const QCommandLineOption listPorts("list-ports", "Lists the serial ports, one per line.");
  const QCommandLineOption overview("overview", "Shows the firmware images as a table.");
  parser.addOptions({help, version, port, job, jobSha256, file, readInfo, yes, maxRepeats, json,
                     record, noRecord, netMargin, cancelOnEof, listPorts, overview});
  AddSwitchArgument(parser, "Start-up switches");

  TCliParse result;
  TCliOptions options;
  // params[0] is filled even for an empty argument list. The tests for size() > 1 and the reads of
  // params[1] as the first switch, here and in the functions below, depend on that.
  options.params.push_back(arguments.isEmpty() ? std::string() : ArgumentBytes(arguments.first()));
  result.options = options;
  // Known before the parse, so that a usage error, too, ends with the outcome object.
  const auto endOfOptions = std::find(arguments.begin(), arguments.end(), QStringLiteral("--"));
  // The search ends at "--", behind which an argument is positional: "--port COM3 -- --json" gives
  // false. Without a "--" the whole list is searched.
  result.bJson =
      std::find(arguments.begin(), endOfOptions, QStringLiteral("--json")) != endOfOptions;
  // parse() reports failure through its return value, where process() would print a message and
  // end the program itself.
  const bool parsed = parser.parse(arguments);
  // Taken before the parse result is looked at, so that a usage error carries the help text too.
  result.sHelp = HelpText(parser, kSynopsis);
  if (!parsed) return UsageError(std::move(result), parser.errorText());
  // The parser's answer replaces the plain search, which cannot tell an option from another
  // option's value: in "--port --json" the search finds --json, but the parser takes it as the
  // port's NAME.
  result.bJson = parser.isSet(json);

  // Help and version win over the mode checks below, and help over version: "--help --version
  // --list-ports" gives kHelp. An unknown option has already failed in the parse.
  if (parser.isSet(help) || parser.isSet(version)) {
    result.options->mode = parser.isSet(help) ? TCliMode::kHelp : TCliMode::kVersion;
    return result;
  }
  QString error;
  if (!AppendSwitches(parser.positionalArguments(), result.options->params, error)) {
    return UsageError(std::move(result), error);
  }

  // --port and --job count as one mode because they may come together. "--port COM3 --list-ports"
  // adds up to 2 and an empty command line to 0; both are refused.
  const bool update = parser.isSet(port) || parser.isSet(job);
  const int modes = int(update) + int(parser.isSet(listPorts)) + int(parser.isSet(overview));
  if (modes != 1) {
    return UsageError(
        std::move(result),
        "give exactly one of --port NAME (or --job FILE), --list-ports and --overview");
  }
  if (!update) {
    const bool extra = parser.isSet(file) || parser.isSet(readInfo) || parser.isSet(yes) ||
                       parser.isSet(maxRepeats) || parser.isSet(json) || parser.isSet(record) ||
                       parser.isSet(noRecord) || parser.isSet(netMargin) ||
                       parser.isSet(cancelOnEof) || parser.isSet(jobSha256) ||
                       result.options->params.size() > 1;
    if (extra) {
      return UsageError(std::move(result),
                        "--list-ports and --overview take no further options or switches");
    }
    result.options->mode = parser.isSet(listPorts) ? TCliMode::kListPorts : TCliMode::kOverview;
    return result;
  }

  // Refers into result, so it must not be used once result has been moved into UsageError; each
  // such call below returns at once.
  TCliOptions& o = *result.options;
  o.mode = TCliMode::kUpdate;
  if (parser.isSet(job)) {
    // "--job=" counts as set although its value is empty.
    if (parser.value(job).isEmpty()) {
      return UsageError(std::move(result), "--job needs the name of a job file, not \"\"");
    }
    o.sJob = ArgumentBytes(parser.value(job));
  }
  if (parser.isSet(jobSha256)) {
    if (!parser.isSet(job)) return UsageError(std::move(result), "--job-sha256 needs --job FILE");
    // Lowercased before the check, so a digest in capitals is accepted and stored in the one form
    // that the header promises.
    const QString digest = parser.value(jobSha256).toLower();
    static const QRegularExpression kDigest(QStringLiteral("^[0-9a-f]{64}$"));
    if (!kDigest.match(digest).hasMatch()) {
      return UsageError(std::move(result), "--job-sha256 needs the 64 hex digits of a SHA-256");
    }
    o.sJobSha256 = digest.toStdString();
  }
  // With --job alone the value is empty, which ApplyJob reads as no port given.
  o.sPort = ArgumentBytes(parser.value(port));
  // A serial server's port that is malformed is refused here, before anything is sent; it is
  // never taken for a device path.
  if (std::string reason; IsNetPortName(o.sPort) && !ParseNetPortName(o.sPort, reason)) {
    return UsageError(std::move(result), QString::fromStdString(reason));
  }
  // The field stays empty unless the option is set. The value helpers used from here on also
  // return empty for a value they reject, with the reason in error.
  if (parser.isSet(file)) {
    o.sFile = FileOptionValue(parser.value(file), error);
    if (!o.sFile) return UsageError(std::move(result), error);
  }
  o.bReadInfo = parser.isSet(readInfo);
  o.bYes = parser.isSet(yes);
  o.bJson = parser.isSet(json);
  if (parser.isSet(record) && parser.isSet(noRecord)) {
    return UsageError(std::move(result), "give either --record PATH or --no-record, not both");
  }
  if (parser.isSet(record)) {
    o.sRecordPath = RecordOptionValue(parser.value(record), error);
    if (!o.sRecordPath) return UsageError(std::move(result), error);
  }
  o.bNoRecord = parser.isSet(noRecord);
  if (parser.isSet(maxRepeats)) {
    o.iMaxRepeats = MaxRepeatsOptionValue(parser.value(maxRepeats), error);
    if (!o.iMaxRepeats) return UsageError(std::move(result), error);
  }
  o.bCancelAtInputEnd = parser.isSet(cancelOnEof);
  if (parser.isSet(netMargin)) {
    o.iNetMarginMs = NetMarginOptionValue(parser.value(netMargin), error);
    if (!o.iNetMarginMs) return UsageError(std::move(result), error);
  }
  return result;
}

// All refusals come before the first assignment to options, so on false the options are unchanged.
bool ApplyJob(const TJob& job, TCliOptions& options, std::string& sError) {
  const std::string jobName = "the job " + DisplayFileName(options.sJob.value_or(job.sPath));
  const auto fixed = [&](const std::string& what) {
    sError = what + " is fixed by " + jobName;
    return false;
  };
  // Collected before the job's values go into the same fields; afterwards the two sources could
  // not be told apart.
  TJobCommandLine given{options.sFile.has_value(), std::nullopt, options.iMaxRepeats.has_value(),
                        options.iNetMarginMs.has_value()};
  if (options.params.size() > 1) given.sFirstSwitch = options.params[1];
  if (const auto what = JobFixedOption(job, given)) return fixed(*what);
  // One of a station's updates: the station took the port from the job's ports or its watch.
  const bool station = options.sJobSha256.has_value();
  if (station && options.sPort.empty()) {
    sError = "--job-sha256 needs --port NAME: the logger of the station's update";
    return false;
  }
  if (!station && !job.ports.empty() && !options.sPort.empty()) return fixed("--port");
  // travik-update updates one logger; many, and loggers as they come, are the station's.
  if (!station && (job.sPortsFile || job.bWatch || job.ports.size() > 1)) {
    sError = jobName + " is for travik-station: it names " +
             (job.bWatch       ? std::string("the loggers as they are plugged in")
              : job.sPortsFile ? std::string("its ports in a ports_file")
                               : std::to_string(job.ports.size()) + " ports");
    return false;
  }
  // Reached with an empty port only outside a station's update, for a job that lists no ports.
  if (job.ports.empty() && options.sPort.empty()) {
    sError = "give --port NAME: " + jobName + " names no port";
    return false;
  }

  options.sFile = job.sImage;
  if (job.switches) {
    options.params.insert(options.params.end(), job.switches->begin(), job.switches->end());
  }
  // A job that sets no repeats or margin leaves the command line's value in place.
  if (job.iMaxRepeats) options.iMaxRepeats = job.iMaxRepeats;
  if (job.iNetMarginMs) options.iNetMarginMs = job.iNetMarginMs;
  // Exactly one port is left here: a longer list was refused above. A station's update keeps the
  // port from --port.
  if (!station && !job.ports.empty()) options.sPort = job.ports.front();
  options.job = job;
  return true;
}

std::optional<std::string> CliPolicyRefusal(const TLinePolicy& policy, const TCliOptions& options) {
  // With --job-sha256, "--max-repeats 3" is passed on as not given, while a file, a switch or a
  // network margin still counts.
  TJobCommandLine given{options.sFile.has_value(), std::nullopt,
                        options.iMaxRepeats.has_value() && !options.sJobSha256,
                        options.iNetMarginMs.has_value()};
  if (options.params.size() > 1) given.sFirstSwitch = options.params[1];
  return PolicyRefusal(policy, given, options.sJob.has_value() || options.bReadInfo);
}
