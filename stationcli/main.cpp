// travik-station: many Travik loggers updated at once, or each as it is plugged in.
#include <QCoreApplication>
#include <cstdio>
#include <iostream>

#include "firmware/uFileText.h"
#include "station/uStationSetup.h"
#include "stationcli/uStation.h"
#include "terminal/uTerminal.h"
#include "uVersion.h"
#include "ui/uArguments.h"
#include "ui/uNotificationTexts.h"
#include "ui/uPortList.h"
#include "ui/uUpdateOutcome.h"

namespace {

constexpr const char* kProgram = "travik-station";

// Messages go to stderr, as stdout belongs to the view and may carry JSON objects that another
// program reads.
void Tell(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  std::fflush(stderr);
}

// The question on the terminal, as travik-update asks it.
bool Confirm(const std::string& question) {
  std::fputs(TerminalQuestion(question).c_str(), stderr);
  std::fflush(stderr);
  std::string answer;
  // End of input or a read error counts as No, so a closed stdin cannot confirm an update.
  return std::getline(std::cin, answer) && IsYesAnswer(answer);
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(kProgram);
  QCoreApplication::setApplicationVersion(TRAVIK_VERSION);
  const TStationParse parse = ParseStationArguments(ArgumentsFromBytes(argc, argv));
  // Help, version and usage errors leave here. This has to come before the options are
  // dereferenced, because a refused command line may hold none.
  if (const auto status = CommandLineExit(parse, kProgram, TRAVIK_VERSION)) return *status;
  const TStationOptions& options = *parse.options;
  TStationSetupResult made = MakeStationSetup(options);
  if (!made.setup) {
    Tell(made.sError + "; nothing was sent");
    return made.iStatus;
  }
  TStationSetup& setup = *made.setup;
  // A job can leave the ports mode without any port. That is refused as a usage error before the
  // question is asked.
  if (setup.options.mode == TStationMode::kPorts && setup.ports.empty()) {
    Tell("give --port NAME..., --ports-file FILE, --all or --watch: the job " +
         DisplayFileName(options.sJob.value_or("")) + " names no logger; nothing was sent");
    return kExitUsage;
  }
  if (setup.options.mode == TStationMode::kAll) {
    // For --all the list is read now and replaces what the setup held. Finding no port ends with
    // the fatal status, as the command line itself was right.
    setup.ports = SerialPorts(setup.sSysfsRoot);
    if (setup.ports.empty()) {
      Tell("no serial port found; nothing was updated");
      return kExitFatal;
    }
  }
  // Asked once, for every logger the station will update.
  if (const auto question = UpdatePrompt(); question && !setup.options.sFile && !options.bYes) {
    // Only a terminal may answer: a line from a pipe or file is not taken as consent. With --yes
    // or an update file this block is skipped.
    if (!IsTerminal(stdin)) {
      Tell("the updates must be confirmed: give --yes, or run on a terminal; nothing was sent");
      return kExitUsage;
    }
    if (!Confirm(*question)) {
      Tell("not confirmed; nothing was sent");
      return kExitUsage;
    }
  }

  // JSON wins over the other kinds, and the terminal is asked for escape sequences only without
  // it. Where they are unavailable, plain lines are used.
  const TViewKind kind = options.bJson                   ? TViewKind::kJson
                         : EnableEscapeSequences(stdout) ? TViewKind::kLive
                                                         : TViewKind::kPlain;
  const auto view =
      MakeStationView(kind, stdout, setup.job ? setup.job->sName : std::optional<std::string>());
  return RunStation(setup, *view);
}
