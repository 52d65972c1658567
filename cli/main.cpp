// travik-update: the firmware update of the Travik logger from a terminal or a script.
#include <QCoreApplication>
#include <cstdio>

#include "cli/uCliOptions.h"
#include "cli/uCliOutcome.h"
#include "cli/uCliUpdate.h"

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("travik-update");
  const TCliParse parse = ParseCliArguments(QCoreApplication::arguments());
  if (!parse.options) {
    std::fprintf(stderr, "travik-update: %s\nRun travik-update --help for the usage.\n",
                 parse.sError.c_str());
    return kExitUsage;
  }
  switch (parse.options->mode) {
    case TCliMode::kHelp:
      std::fputs(parse.sHelp.c_str(), stdout);
      return kExitSuccess;
    case TCliMode::kListPorts:
      return RunListPorts(stdout);
    case TCliMode::kOverview:
      return RunOverview(stdout);
    case TCliMode::kUpdate:
      break;
  }
  return RunUpdate(*parse.options);
}
