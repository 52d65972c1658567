#include "station/uStationSetup.h"

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "firmware/uFileText.h"
#include "job/uJob.h"
#include "job/uJobFolder.h"
#include "link/uGlobals.h"
#include "record/uUpdateRecord.h"
#include "station/uStationForward.h"
#include "ui/uImageDigest.h"
#include "ui/uNotificationTexts.h"
#include "ui/uSettings.h"
#include "ui/uSwitches.h"
#include "ui/uUpdateOutcome.h"

namespace {

TStationSetupResult Refused(std::string text, int status) {
  return {std::nullopt, std::move(text), status};
}

// Takes the settings of `job` into `o` as travik-update takes them: the image (the built-in one
// when it names none), switches, repeats, network margin, and the loggers of its ports, ports_file
// or watch. The usage error, naming the option and the job, when the command line gives one of them
// as well.
std::optional<std::string> ApplyStationJob(const TJob& job, TStationOptions& o) {
  const std::string jobName = "the job " + DisplayFileName(*o.sJob);
  const auto fixed = [&](const std::string& what) {
    return std::optional<std::string>(what + " is fixed by " + jobName);
  };
  const bool namesLoggers = !job.ports.empty() || job.sPortsFile || job.bWatch;
  TJobCommandLine given{o.sFile.has_value(), std::nullopt, o.bMaxRepeatsGiven,
                        o.iNetMarginMs.has_value()};
  if (o.params.size() > 1) given.sFirstSwitch = o.params[1];
  if (const auto what = JobFixedOption(job, given)) return fixed(*what);
  if (namesLoggers && !o.sLoggersOption.empty()) return fixed(o.sLoggersOption);
  if (!o.sWatchDir.empty() && !job.bWatch && o.sLoggersOption != "--watch") {
    return std::string("--watch-dir needs --watch");
  }

  o.sFile = job.sImage;
  if (job.switches) o.params.insert(o.params.end(), job.switches->begin(), job.switches->end());
  if (job.iMaxRepeats) o.iMaxRepeats = *job.iMaxRepeats;
  if (job.iNetMarginMs) o.iNetMarginMs = job.iNetMarginMs;
  if (job.bWatch) o.mode = TStationMode::kWatch;
  if (!job.ports.empty() || job.sPortsFile) {
    QString error;
    QStringList files;
    if (job.sPortsFile) files.push_back(QString::fromStdString(*job.sPortsFile));
    QStringList names;
    for (const std::string& port : job.ports) names.push_back(QString::fromStdString(port));
    const auto ports = NamedPorts(names, files, error);
    if (!ports) {
      // The reasons name the command line's option; here the file is the job's.
      std::string reason = error.toStdString();
      if (reason.rfind("--ports-file ", 0) == 0) reason.replace(0, 12, "ports_file");
      return jobName + ": " + reason;
    }
    o.ports = *ports;
    o.mode = TStationMode::kPorts;
  }
  return std::nullopt;
}

}  // namespace

TStationSetupResult MakeStationSetup(const TStationOptions& given, bool bJobLater) {
  TStationSetup setup;
  setup.policy = ReadLinePolicy();
  const TLinePolicy& policy = setup.policy;
  TStationOptions options = given;
  TJobCommandLine commandLine{options.sFile.has_value(), std::nullopt, options.bMaxRepeatsGiven,
                              options.iNetMarginMs.has_value()};
  if (options.params.size() > 1) commandLine.sFirstSwitch = options.params[1];
  if (const auto refusal = PolicyRefusal(policy, commandLine, options.sJob || bJobLater)) {
    return Refused(*refusal, kExitUsage);
  }
  std::optional<TJob> job;
  if (options.sJob) {
    std::string reason;
    const bool read = policy.sJobFolder
                          ? ReadPolicyJob(policy, *options.sJob, job.emplace(), reason)
                          : ReadJobFile(*options.sJob, job.emplace(), reason);
    if (!read) return Refused(reason, kExitUsage);
    if (const auto error = ApplyStationJob(*job, options)) return Refused(*error, kExitUsage);
  }
  setup.options = options;
  if (!options.bNoRecord) {
    setup.sRecordPath = options.sRecord.value_or(DefaultRecordPath());
    if (setup.sRecordPath.empty()) {
      return Refused("no place for the update record (" + NoDefaultRecordPathText() +
                         "): give --record PATH or --no-record",
                     kExitUsage);
    }
  }
  if (policy.sForward) {
    // An administrator set the database once for the PC; a command line does not choose another.
    const std::string where = LinePolicyText(policy, "Forward");
    if (options.sForward) return Refused("--forward is set by " + where, kExitUsage);
    if (options.bNoRecord) {
      return Refused("--no-record: the update record is sent to the database of " + where,
                     kExitUsage);
    }
    if (const std::string problem = ForwardUrlProblem(*policy.sForward); !problem.empty()) {
      return Refused(where + ": " + problem, kExitUsage);
    }
    setup.sForward = *policy.sForward;
  } else {
    setup.sForward = options.sForward.value_or("");
  }
  setup.sUpdateProgram = DefaultUpdateProgram();
  if (!CanRunUpdateProgram(setup.sUpdateProgram)) {
    return Refused("cannot run " + setup.sUpdateProgram, kExitFatal);
  }
  ReadSwitches(IsInternalMode(), options.params);
  // A job is the approval of its image: internal mode gates only an update file chosen by hand.
  if (options.sFile && !job && iFileMode != kFileModeFiles) {
    return Refused("--file needs the internal mode with the switch f:+", kExitUsage);
  }
  std::string bytes;
  if (std::string reason; options.sFile && !LoadFileImage(*options.sFile, &reason, &bytes)) {
    return Refused(FileUnreadableText(reason), kExitUsage);
  }
  if (job) {
    // Before any logger is touched: each child checks the bytes it reads again, this check keeps
    // the station from starting at all with an image the job does not approve.
    const std::string sha256 = options.sFile ? Sha256Hex(bytes) : BuiltInImageSha256();
    if (const auto mismatch = JobImageMismatch(*job, sha256)) return Refused(*mismatch, kExitUsage);
    const TBl3FileHeader header = options.sFile ? FileImageHeader : EmbeddedImageHeader;
    setup.sJobImageVersion = RecordImageOf(header, std::nullopt, std::nullopt).sVersion;
    setup.job = std::move(job);
  }
  if (options.mode == TStationMode::kPorts) setup.ports = options.ports;
  return {std::move(setup), {}, kExitSuccess};
}
