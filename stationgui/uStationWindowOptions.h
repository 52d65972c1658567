// The command line of travik-station-gui:
//   travik-station-gui [--port NAME]... [--ports-file FILE] [--watch [--watch-dir DIR]] [--yes]
//                      [--file PATH] [--max-repeats N] [--record PATH | --no-record]
//                      [--net-margin MS] [SWITCH...]
//   travik-station-gui --job FILE [OPTION]...
//   travik-station-gui --version | --help
// The options mean what they mean to travik-station; the ports and the watch are where the window
// starts, at once with --yes.
#pragma once

#include <QStringList>
#include <optional>
#include <string>

#include "station/uStationOptions.h"

struct TStationWindowOptions {
  // mode kHelp or kVersion, else the ports (kPorts, possibly none) and whether to watch; the rest
  // as travik-station takes it.
  TStationOptions station;
  bool bWatch = false;
};

struct TStationWindowParse {
  std::optional<TStationWindowOptions> options;  // empty: usage error, told in sError
  std::string sError;
  std::string sHelp;
};

// Parses `arguments` (arguments[0] is the program); needs no QCoreApplication, so that --help,
// --version and a usage error need no display.
TStationWindowParse ParseStationWindowArguments(const QStringList& arguments);

// The end that the window's command line asks for before any window exists, as for travik-station.
std::optional<int> CommandLineExit(const TStationWindowParse& parse, const char* program,
                                   const char* version);
