// The terminal station: the engine in an event loop, shown in a view of the terminal, a log or
// JSON, every update cancelled on Ctrl-C (and SIGTERM, SIGHUP; on Windows Ctrl-Break and the
// closing of the console), the summary at the end.
#pragma once

#include "station/uStationEngine.h"
#include "stationcli/uStationView.h"

// Runs the updates of `setup` (its ports, or watch mode) and shows them in `view`; returns the
// exit status: 0 when every update succeeded, 1 when any failed.
int RunStation(const TStationSetup& setup, TStationView& view);
