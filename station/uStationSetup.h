// What a station program (the terminal station, the station window, the station benchmark) makes
// of its command line before any logger is touched: the set-up that every update gets, or why
// there is none.
#pragma once

#include <optional>
#include <string>

#include "station/uStationEngine.h"
#include "station/uStationOptions.h"

struct TStationSetupResult {
  std::optional<TStationSetup> setup;  // empty: refused, told in sError
  std::string sError;
  int iStatus = 0;  // without a set-up: the exit status for the refusal
};

// Reads the internal mode and the switches as travik-update does, checked once here for every
// update; takes the record path (--record, else the default place: a production line keeps a
// record of every update, so a missing place is refused unless --no-record), the update program
// beside the running one, the ports of the command line (--port, --ports-file), and the update
// file of --file, which needs the internal mode with the switch f:+ and is read once here, since
// every child would refuse it as a failed update of its logger. With --job, the job is read first
// and its settings taken as travik-update takes them (an option it fixes given as well is a usage
// error naming both; its loggers as the command line's), and the image must be the one it
// approves; the job file's refusal and the image's mismatch are status 2. Under the line PC's
// policy (ui/uLinePolicy) the job is one of its folder, with its image there, and --file, switches,
// --max-repeats and --net-margin are refused (status 2), as is a station without a job unless
// `bJobLater`: the window, in which the operator opens one before any update starts. The policy's
// Forward is the database the record goes to; --forward or --no-record under it is a usage error.
// Needs the QCoreApplication.
TStationSetupResult MakeStationSetup(const TStationOptions& options, bool bJobLater = false);
