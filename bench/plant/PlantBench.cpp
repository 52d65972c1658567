// plant_bench [LINES]: a backlog of LINES (default 1,000,000) record lines, made by the record's
// own line builder with the values of a production line (USB identity, image, job, outcome), pushed
// by `travik-record push` into a fresh table of a throw-away PostgreSQL 15 cluster, and the same
// file loaded by psql's \copy into a plain jsonb table of the same cluster, in one run. Prints the
// times, their ratio and whether the target (push at most 2 times \copy) is met; then the
// production report of the pushed table (travik-record report --db, the figures grouped in SQL),
// timed alone, against its target of at most 3 s. Exit status 1 when a target is not met.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "plant/uPg.h"
#include "record/uUpdateRecord.h"
#include "tests/support/PlantDatabase.h"

namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

double Seconds(TSteady::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One station's day, over and over: 32 ports, a repeat now and then, a failure in fifty.
void WriteLines(const std::string& path, long count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto day = TRecordClock::now() - std::chrono::hours(24 * 365);
  const TRecordJob job{"Line 3: Travik 1.06", "/srv/jobs/line3.toml",
                       "5d41b5a6f3c3e0b4d27c0f8d1a6e3b2c9f0a1d2e3f4a5b6c7d8e9f0a1b2c3d4e"};
  for (long i = 0; i < count; ++i) {
    const int port = static_cast<int>(i % 32);
    TRecordStart start{
        "travik-update", "/dev/ttyUSB" + std::to_string(port),
        TUsbIdentity{"0403", "6001", "A10K" + std::to_string(100000 + i),
                     "1-1." + std::to_string(port % 4 + 1) + "." + std::to_string(port / 4 + 1)},
        day + std::chrono::seconds(i * 5)};
    start.sHost = "station-" + std::to_string(i % 7);
    start.job = job;
    TUpdateRecordBuilder builder;
    builder.Start(start);
    builder.StartAttempt();
    if (i % 13 == 0) builder.StartAttempt();
    for (const auto& [code, value] : {std::pair{20, 26151},
                                      {21, 768},
                                      {22, 16},
                                      {23, 18},
                                      {24, 7},
                                      {25, 26151},
                                      {26, 0},
                                      {20, 26151}}) {
      builder.OnNotification(code, value);
    }
    builder.OnImage({"Travik", "1.06", "28.03.2019 14:07:58", "/srv/firmware/travik-1.06.txt",
                     "2a0294061db7f0e028ee5a1142cfc7dc97909cd07c136222c6099cd45a5f2d92"});
    const bool bFailed = i % 50 == 0;
    builder.Finish(
        bFailed ? TRecordOutcome{10, 44, "Aborted: no answer from the logger!"}
                : TRecordOutcome{0, std::nullopt, "Update Travik V1.06 succesfully completed."},
        start.start + std::chrono::milliseconds(152345 + i % 1000));
    out << builder.ToJsonLine();
  }
}

int Run(const std::string& command) {
  return std::system(command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
  TTempDir files;
  const std::string file = (files.Path() / "updates.jsonl").string();
  WriteLines(file, count);
  std::ifstream sized(file, std::ios::binary | std::ios::ate);
  const double megabytes = static_cast<double>(sized.tellg()) / 1e6;

  const TOwnCluster cluster;
  if (Run("psql -q '" + cluster.Url() +
          "' -c 'CREATE DATABASE pushed' -c 'CREATE DATABASE copied'") != 0) {
    return 1;
  }
  const std::string pushed = cluster.Url("pushed");
  const std::string copied = cluster.Url("copied");
  if (Run(std::string(TRAVIK_RECORD_EXE) + " init '" + pushed + "' >/dev/null") != 0 ||
      Run("psql -q '" + copied + "' -c 'CREATE TABLE plain (line jsonb NOT NULL)'") != 0) {
    return 1;
  }

  const auto pushStart = TSteady::now();
  if (Run(std::string(TRAVIK_RECORD_EXE) + " push '" + pushed + "' '" + file + "'") != 0) return 1;
  const double pushSeconds = Seconds(TSteady::now() - pushStart);

  // CSV with a quote and a delimiter that no line holds: each line whole, its backslashes as they
  // are.
  const auto copyStart = TSteady::now();
  if (Run("psql -q '" + copied + "' -c \"\\copy plain (line) FROM '" + file +
          "' WITH (FORMAT csv, QUOTE e'\\x01', DELIMITER e'\\x02')\"") != 0) {
    return 1;
  }
  const double copySeconds = Seconds(TSteady::now() - copyStart);

  // The pushed rows as a plant's table is: analysed and vacuumed, as autovacuum leaves it.
  if (Run("psql -q '" + pushed + "' -c 'VACUUM ANALYZE travik_update'") != 0) return 1;
  const auto reportStart = TSteady::now();
  if (Run(std::string(TRAVIK_RECORD_EXE) + " report --db '" + pushed + "' -o '" +
          (files.Path() / "report.html").string() + "'") != 0) {
    return 1;
  }
  const double reportSeconds = Seconds(TSteady::now() - reportStart);

  const double ratio = pushSeconds / copySeconds;
  std::printf(
      "| lines | MB | travik-record push s | psql \\copy s | push / \\copy | target <= 2 |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::printf("| %ld | %.0f | %.1f | %.1f | %.2f | %s |\n", count, megabytes, pushSeconds,
              copySeconds, ratio, ratio <= 2.0 ? "met" : "NOT met");
  std::printf("\n| rows | travik-record report --db s | target <= 3 |\n|---|---|---|\n");
  std::printf("| %ld | %.2f | %s |\n", count, reportSeconds,
              reportSeconds <= 3.0 ? "met" : "NOT met");
  return ratio <= 2.0 && reportSeconds <= 3.0 ? 0 : 1;
}
