// Serves the simulated logger on a pseudo-terminal until SIGINT or SIGTERM.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "sim/uSimOptions.h"

// Prints the port path (one line per pty it opens; flushed) to `out`, problems to `err`.
// Returns the exit status: 0 after a signal or a vanishing without return, 1 on a failure.
int RunSim(const TSimOptions& options, std::ostream& out, std::ostream& err);

// One transcript line, without line end: time in ms since start with three decimals, the
// kind (RX, TX, DROP, VANISH, PORT), the bytes as hex pairs, and between bars the bytes as ASCII
// with "." for every byte that is not printable.
std::string TranscriptLine(std::int64_t usSinceStart, const std::string& sDirection,
                           std::span<const std::uint8_t> bytes);
