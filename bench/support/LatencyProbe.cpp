/*
 * Measures the gap between successive timer ticks, keeps the part beyond the period, and reduces
 * those samples to percentiles that can be held against the limits.
 */
#include "bench/support/LatencyProbe.h"

#include <algorithm>

TLatencyProbe::TLatencyProbe() {
  FTimer.setTimerType(Qt::PreciseTimer);
  FTimer.setInterval(kLatencyTickMs);
  QObject::connect(&FTimer, &QTimer::timeout, [this] {
    const double ms = static_cast<double>(FClock.nsecsElapsed()) / 1e6;
    FClock.restart();
    // A tick 62 ms after the previous one counts as 12 ms late; one after 48 ms counts as 0, not
    // as -2.
    FLateMs.push_back(std::max(0.0, ms - kLatencyTickMs));
  });
}

void TLatencyProbe::Start() {
  FLateMs.clear();
  FClock.start();
  FTimer.start();
}

std::vector<double> TLatencyProbe::Stop() {
  FTimer.stop();
  return FLateMs;
}

TLatencyStats StatsOf(std::vector<double> samples) {
  TLatencyStats stats;
  stats.n = samples.size();
  if (samples.empty()) return stats;
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    // With 50 samples, 0.99 * 50 = 49.5 truncates to index 49, so p99 equals max; the clamp keeps
    // the index inside the vector.
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  stats.p50 = at(0.5);
  stats.p99 = at(0.99);
  stats.max = samples.back();
  return stats;
}

bool WithinLatencyTargets(const TLatencyStats& stats) {
  return stats.p99 <= kMaxLatenessP99Ms && stats.max <= kMaxLatenessMs;
}
