// How late a window's event loop answers: the lateness of each tick of a 50-ms timer beyond its
// period while the window works. An operator notices a window that lags a tenth of a second
// behind; a tick that comes late by that much is a moment in which a click or a repaint waited.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <cstddef>
#include <vector>

inline constexpr int kLatencyTickMs = 50;
// The targets of the station window's benchmarks: the 99th percentile and the worst tick.
inline constexpr double kMaxLatenessP99Ms = 50;
inline constexpr double kMaxLatenessMs = 100;

// The lateness of each tick of a 50-ms timer on the event loop of the thread that owns it.
class TLatencyProbe {
 public:
  TLatencyProbe();
  void Start();
  // The lateness of every tick since Start, in milliseconds.
  std::vector<double> Stop();

 private:
  QTimer FTimer;
  QElapsedTimer FClock;
  std::vector<double> FLateMs;
};

struct TLatencyStats {
  std::size_t n = 0;
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};

TLatencyStats StatsOf(std::vector<double> samples);

// Whether the lateness stays within the targets.
bool WithinLatencyTargets(const TLatencyStats& stats);
