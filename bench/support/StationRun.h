// One travik-station run for the benchmarks: its wall time, the CPU time of the station and all its
// travik-update children together (user + system, from the kernel's accounting of the reaped
// process tree) and the peak resident memory of the station and of its largest child (VmHWM,
// sampled while they run).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct TStationRun {
  int status = -1;  // exit status, 128 + the signal when a signal ended it
  int passed = 0;   // from the summary line "N passed, M failed"
  double wallS = 0;
  double cpuS = 0;
  long stationPeakKb = 0;
  long childPeakKb = 0;
};

// VmHWM of a process in kB, 0 when it is gone.
long PeakKb(pid_t pid);

// Runs the station at `station` with `args`, its home and stdout in `dir` (stdout to `outName`,
// stderr to `errName` when one is given, else to this program's), and waits until it ends; it is
// sent SIGTERM when it takes longer than 20 minutes.
TStationRun RunStation(const std::string& station, const std::vector<std::string>& args,
                       const std::filesystem::path& dir, const std::string& outName,
                       const std::string& errName = {});
