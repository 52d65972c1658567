// travik-update: the firmware update of the Travik logger from a terminal or a script.
#include <QCoreApplication>
#include <cstdio>
#include <optional>

#include "cli/uCliOptions.h"
#include "cli/uCliOutput.h"
#include "cli/uCliUpdate.h"
#include "firmware/uFileText.h"
#include "job/uJob.h"
#include "job/uJobFolder.h"
#include "uVersion.h"
#include "ui/uLinePolicy.h"
#include "ui/uUpdateController.h"
#include "ui/uUpdateOutcome.h"
#include "update/uTravikCommThread.h"

namespace {

// --help and --version: the text, and with --json the outcome object after it.
int ShowText(const std::string& text, bool bJson) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  if (bJson) {
    // A default outcome closes the JSON output, so a script that reads the last object finds one
    // here too.
    TCliOutput(stdout, stderr, true, false).Finished(TOutcome{});
  }
  return kExitSuccess;
}

// --job FILE: the job read (under the policy, a job of its folder) and its settings taken into
// `options`; the exit status when that fails.
std::optional<int> TakeJob(TCliOptions& options, const TLinePolicy& policy) {
  TJob job;
  std::string sReason;
  const bool read = policy.sJobFolder ? ReadPolicyJob(policy, *options.sJob, job, sReason)
                                      : ReadJobFile(*options.sJob, job, sReason);
  if (!read) {
    TCliOutput(stdout, stderr, options.bJson, false).Refused(sReason);
    return kExitUsage;
  }
  // The job file changed after the station that started this update read it: another job now.
  if (options.sJobSha256 && job.sSha256 != *options.sJobSha256) {
    TCliOutput(stdout, stderr, options.bJson, false)
        .Refused("job file " + DisplayFileName(*options.sJob) +
                 " is not the job of the station: " + "its SHA-256 is " + job.sSha256 +
                 ", the station read " + *options.sJobSha256 + "; nothing was sent");
    return kExitUsage;
  }
  if (!ApplyJob(job, options, sReason)) {
    TCliOutput(stdout, stderr, options.bJson, false).Refused(sReason);
    std::fprintf(stderr, "Run %s --help for the usage.\n", kCliProgram);
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  CommThreadClass = [](INotificationSink& sink, std::int32_t cmd, const std::string& sPort) {
    StartWorker<TTravikCommThread>(sink, cmd, sPort);
  };
  QCoreApplication::setApplicationName(kCliProgram);
  QCoreApplication::setApplicationVersion(TRAVIK_VERSION);
  const TCliParse parse = ParseCliArguments(ArgumentsFromBytes(argc, argv));
  if (!parse.options) {
    TCliOutput(stdout, stderr, parse.bJson, false).Refused(parse.sError);
    std::fprintf(stderr, "Run %s --help for the usage.\n", kCliProgram);
    return kExitUsage;
  }
  switch (parse.options->mode) {
    case TCliMode::kHelp:
      return ShowText(parse.sHelp, parse.bJson);
    case TCliMode::kVersion:
      return ShowText(std::string(kCliProgram) + " " + TRAVIK_VERSION + "\n", parse.bJson);
    case TCliMode::kListPorts:
      return RunListPorts(stdout, stderr);
    case TCliMode::kOverview:
      return RunOverview(stdout);
    case TCliMode::kUpdate:
      break;
  }
  TCliOptions options = *parse.options;
  const TLinePolicy policy = ReadLinePolicy();
  if (const auto refusal = CliPolicyRefusal(policy, options)) {
    TCliOutput(stdout, stderr, options.bJson, false).Refused(*refusal + "; nothing was sent");
    return kExitUsage;
  }
  if (options.sJob) {
    if (const std::optional<int> status = TakeJob(options, policy)) return *status;
  }
  return RunUpdate(options);
}
