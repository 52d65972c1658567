// The station: one travik-update child per logger, all at once; in watch mode each port as it
// appears, until SIGINT or SIGTERM cancel the running updates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/uSysfsRoot.h"
#include "station/uStationOptions.h"
#include "station/uStationView.h"

struct TStationSetup {
  TStationOptions options;
  std::string sUpdateProgram;  // path of travik-update
  std::string sSysfsRoot = SysfsRoot();
  std::vector<std::string> ports;  // the ports to update, unless watching
  std::string sRecordPath;         // the update record; empty: none
};

// The arguments of the child that updates `sPort`, after the station asked the confirmation.
std::vector<std::string> ChildArguments(const TStationSetup& setup, const std::string& sPort);

// Runs the updates and shows them in `view`; returns the exit status: 0 when every update
// succeeded, 1 when any failed.
int RunStation(const TStationSetup& setup, TStationView& view);
