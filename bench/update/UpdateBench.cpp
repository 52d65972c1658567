// A complete update against travik-sim, timed: (a) unpaced, (b) with the simulated logger taking
// the time a 9600-baud line takes, on the first records of the embedded image (extrapolated to the
// whole image) or on all of them.
//
// Usage: update_bench [RECORDS]   RECORDS = data records for the paced run (default 64; 502 = all)
//
// Reported per run: wall time, line time of every byte on the wire at 9600 baud (10 bits per
// character), the protocol's fixed waits, the remainder (the tool's overhead, and the pty and
// the simulated logger) as a ratio of the line time, the tool's CPU time and its peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uCommThread.h"
#include "link/uGlobals.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/SimProcess.h"
#include "tests/support/UpdateFile.h"
#include "update/uTravikCommThread.h"

namespace {

constexpr double kBitsPerChar = 10.0;
constexpr double kLineBaud = 9600.0;
// Wake pauses (2 x 100), boot-loader entry (1), before and after the finish record (500, 2000).
constexpr double kFixedWaitsMs = 100 + 100 + 1 + 500 + 2000;
constexpr int kEmbeddedRecords = kEmbeddedImageLineCount - 1;
constexpr auto kRunTimeout = std::chrono::minutes(10);

struct Result {
  int records = 0;
  double wallMs = 0;
  double lineMs = 0;
  double cpuMs = 0;
  long peakKb = 0;
  bool bOk = false;
};

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Writes an update file with the embedded image's header and its first `records` data records.
std::string WritePartImage(const std::filesystem::path& dir, int records) {
  const auto path = dir / "part.txt";
  std::vector<std::string> lines(EmbeddedImageLines, EmbeddedImageLines + records);
  lines.push_back(EmbeddedImageLines[kEmbeddedImageLineCount - 1]);
  WriteUpdateFile(path, EmbeddedImageHeader, lines);
  return path.string();
}

Result Run(const std::filesystem::path& dir, int records, bool bPaced) {
  Result r;
  r.records = records;
  if (!LoadFileImage(records == kEmbeddedRecords ? "" : WritePartImage(dir, records))) return r;
  const std::string transcript = (dir / "transcript.txt").string();
  std::vector<std::string> args{"--transcript", transcript};
  if (bPaced) args.insert(args.end(), {"--baud", "9600"});
  SimProcess sim(TRAVIK_SIM_PATH, args);

  RecordingSink sink;
  const double cpu0 = CpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  StartWorker<TTravikCommThread>(sink, 0, sim.PortPath());
  const auto final = sink.WaitFinal(kRunTimeout);
  const auto t1 = std::chrono::steady_clock::now();
  r.cpuMs = CpuMs() - cpu0;
  r.wallMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
  r.peakKb = PeakKb();
  r.bOk = final && final->first == Notify::kDone;
  sim.Stop();

  std::size_t chars = 0;
  for (const auto& e : ReadTranscript(transcript)) {
    if (e.direction == "RX" || e.direction == "TX") chars += e.bytes.size();
  }
  r.lineMs = static_cast<double>(chars) * kBitsPerChar * 1000.0 / kLineBaud;
  return r;
}

void Print(const char* name, const Result& r) {
  const double remainder = r.wallMs - r.lineMs - kFixedWaitsMs;
  std::printf("%-28s %s records=%d\n", name, r.bOk ? "ok" : "FAILED", r.records);
  std::printf("  wall %10.1f ms   line time %10.1f ms   fixed waits %7.1f ms\n", r.wallMs, r.lineMs,
              kFixedWaitsMs);
  std::printf("  remainder %8.1f ms = %6.3f %% of line time\n", remainder,
              100.0 * remainder / r.lineMs);
  std::printf("  CPU %8.1f ms = %6.3f %% of wall   peak memory %ld KiB\n", r.cpuMs,
              100.0 * r.cpuMs / r.wallMs, r.peakKb);
}

// Unpaced, the pty takes no line time: what is left after the fixed waits is the time of every
// exchange, the tool's, the pty's and the simulated logger's together.
void PrintUnpaced(const Result& r) {
  const double exchanges = r.wallMs - kFixedWaitsMs;
  std::printf("%-28s %s records=%d\n", "(a) unpaced, whole image", r.bOk ? "ok" : "FAILED",
              r.records);
  std::printf("  wall %10.1f ms   fixed waits %7.1f ms   exchanges %7.1f ms (%.3f ms a record)\n",
              r.wallMs, kFixedWaitsMs, exchanges, exchanges / r.records);
  std::printf("  the same bytes at 9600 baud: line time %10.1f ms\n", r.lineMs);
  std::printf("  CPU %8.1f ms = %6.3f %% of wall   peak memory %ld KiB\n", r.cpuMs,
              100.0 * r.cpuMs / r.wallMs, r.peakKb);
}

}  // namespace

int main(int argc, char** argv) {
  const int paced = argc > 1 ? std::atoi(argv[1]) : 64;
  if (paced < 1 || paced > kEmbeddedRecords) {
    std::fprintf(stderr, "usage: update_bench [RECORDS 1..%d]\n", kEmbeddedRecords);
    return 2;
  }
  const TTempDir temp;
  const std::filesystem::path& dir = temp.Path();
  ResetGlobals();

  const Result unpaced = Run(dir, kEmbeddedRecords, false);
  PrintUnpaced(unpaced);

  const Result part = Run(dir, paced, true);
  Print("(b) paced 9600 baud", part);
  if (paced < kEmbeddedRecords) {
    // The whole image's line time is that of the unpaced run's bytes; the remainder and the CPU
    // time grow with the records sent.
    const double scale = static_cast<double>(kEmbeddedRecords) / paced;
    const double remainder = part.wallMs - part.lineMs - kFixedWaitsMs;
    Result whole = part;
    whole.records = kEmbeddedRecords;
    whole.lineMs = unpaced.lineMs;
    whole.wallMs = whole.lineMs + kFixedWaitsMs + remainder * scale;
    whole.cpuMs = part.cpuMs * scale;
    Print("(b) extrapolated to 502", whole);
  }
  return unpaced.bOk && part.bOk ? 0 : 1;
}
