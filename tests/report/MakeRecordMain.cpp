// Generated update records for the report's browser test, its pictures and its benchmark, made by
// the record's own line builder:
//   make_record month FILE      a month of a three-station plant (two lines of eight slots and a
//                               rework bench; one slot with a worn contact); prints its totals
//   make_record lines N FILE    N lines over a year of the same plant, for the benchmark
//   make_record hostile FILE    texts that would be markup or script in every field of a record;
//                               prints them, one a line
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "report/uRecordTime.h"
#include "tests/report/RecordLines.h"

namespace {

constexpr const char* kSha106 = "2a0294061db7f0e028ee5a1142cfc7dc97909cd07c136222c6099cd45a5f2d92";
constexpr const char* kSha107 = "9c4e1f7a2b3d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f7a8b9c0d1e2f3a4b";
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

struct TCounts {
  std::int64_t nUpdates = 0;
  std::int64_t nPassed = 0;
  std::int64_t nFailed = 0;
  std::int64_t nCancelled = 0;
};

// The plant: which station and slot, and how an update there goes.
class TPlant {
 public:
  explicit TPlant(unsigned seed) : FRandom(seed) {}

  // One update at `iStartMs` on station `iStation` (0, 1: lines; 2: the rework bench).
  TLineFields Update(std::int64_t iStartMs, int iStation, bool bNewImage, std::uint64_t iLogger) {
    static const std::vector<std::string> kHosts = {"line-1-pc", "line-2-pc", "rework-bench"};
    TLineFields fields;
    const int slot = iStation == 2 ? Pick(2) : Pick(8);
    fields.sHost = kHosts[static_cast<std::size_t>(iStation)];
    fields.sPort = "/dev/ttyUSB" + std::to_string(slot);
    fields.sUsbPath = "1-1." + std::to_string(slot + 1);
    if (iStation == 2 && slot == 1) {
      // The rework bench's second logger sits behind a serial server.
      fields.sPort = "rfc2217://rework-bench:4001";
      fields.sUsbPath.reset();
      fields.sSerial.reset();
    } else {
      std::array<char, 16> serial{};
      std::snprintf(serial.data(), serial.size(), "TRV%07llu",
                    static_cast<unsigned long long>(iLogger));
      fields.sSerial = serial.data();
    }
    if (bNewImage) {
      fields.sImageVersion = "1.07";
      fields.sImageSha256 = kSha107;
      fields.sImageFile = "/srv/firmware/travik-1.07.txt";
      fields.sJob = iStation == 2 ? "Rework: Travik 1.07" : "Line 3: Travik 1.07";
    } else {
      fields.sJob = "Line 3: Travik 1.06";
    }
    // A worn contact in one slot of line 2; the rework bench gets the difficult loggers.
    const double failRate = iStation == 1 && slot == 5 ? 0.17 : iStation == 2 ? 0.08 : 0.025;
    fields.iRepeats = Chance(0.04) ? 1 + Pick(2) : 0;
    fields.iDurationMs = 148'000 + Pick(9'000) + fields.iRepeats * 150'000;
    if (Chance(0.004)) {
      fields.iErrorCode = 20;
      fields.iDurationMs = 5'000 + Pick(100'000);
    } else if (Chance(failRate)) {
      static const std::vector<std::pair<int, const char*>> kFailures = {
          {44, "Repeat because programming error!"},
          {44, "Repeat because programming error!"},
          {44, "Repeat because programming error!"},
          {46, "Aborted because the logger transmitted an invalid answer!"},
          {46, "Aborted because the logger transmitted an invalid answer!"},
          {11, "Aborted because error when reading/writing to serial port!"},
          {42, "Aborted because last line is wrong !"},
          {45, "Update was not successfull!"},
          {10, ""}};
      const auto& [code, text] = kFailures[static_cast<std::size_t>(Pick(9))];
      fields.iErrorCode = code;
      fields.sText = code == 10
                         ? "Aborted because serial port \"" + fields.sPort + "\" is not ready!"
                         : std::string(text);
      fields.bImage = code != 10 && code != 46;
      fields.iDurationMs = 4'000 + Pick(140'000);
      if (code == 44) fields.iRepeats = 2;
    }
    fields.sStartUtc = IsoUtcOf(iStartMs);
    return fields;
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(FRandom); }

  static std::string IsoUtcOf(std::int64_t ms) {
    return IsoUtc(TRecordClock::time_point(std::chrono::milliseconds(ms)));
  }

 private:
  std::mt19937_64 FRandom;
};

void Count(TCounts& counts, const TLineFields& fields) {
  ++counts.nUpdates;
  if (!fields.iErrorCode) {
    ++counts.nPassed;
  } else if (*fields.iErrorCode == 20) {
    ++counts.nCancelled;
  } else {
    ++counts.nFailed;
  }
}

// Working days 06:00 to 22:00 local time (Berlin, UTC+01:00 in January), about one update a minute
// on each line and one every ten minutes on the rework bench, which takes the loggers that failed
// on the lines; the new image under its job from the third week on.
TCounts Month(std::ostream& out) {
  TPlant plant(28);
  TCounts counts;
  const std::int64_t first = DaysFromCivil(2027, 1, 4);
  std::uint64_t logger = 4'100'000;
  // The loggers that failed on a line, by when: the bench takes the earliest that is at least ten
  // minutes past its failure.
  std::multimap<std::int64_t, std::uint64_t> rework;
  for (std::int64_t day = first; day < first + 28; ++day) {
    if ((day + 4) % 7 == 6 || (day + 4) % 7 == 0) continue;  // Saturday, Sunday
    const bool newImage = day >= first + 12;
    for (int station = 0; station < 3; ++station) {
      std::int64_t at = day * kDayMs + 5 * kHourMs + plant.Pick(600'000);
      while (at < day * kDayMs + 21 * kHourMs) {
        std::uint64_t which = 0;
        if (station == 2 && !rework.empty() && rework.begin()->first + 600'000 < at) {
          which = rework.begin()->second;
          rework.erase(rework.begin());
        } else {
          which = ++logger;
        }
        const TLineFields fields = plant.Update(at, station, newImage, which);
        if (station != 2 && fields.iErrorCode && *fields.iErrorCode != 20)
          rework.emplace(at, which);
        Count(counts, fields);
        out << RecordLine(fields);
        at += fields.iDurationMs +
              (station == 2 ? 400'000 + plant.Pick(800'000) : 10'000 + plant.Pick(60'000)) *
                  (station == 2 ? 1 : 3);
      }
    }
  }
  return counts;
}

// `n` lines over a year: about 2,700 updates a day, each logger updated four times on average; the
// first half without a job, before the plant had jobs.
void Lines(std::ostream& out, std::int64_t n) {
  TPlant plant(2027);
  const std::int64_t first = DaysFromCivil(2026, 1, 1) * kDayMs;
  const std::int64_t step = 365 * kDayMs / n;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto logger = static_cast<std::uint64_t>(plant.Pick(static_cast<int>(n / 4 + 1)));
    TLineFields fields = plant.Update(first + i * step, plant.Pick(3), i > n / 2, logger);
    if (i <= n / 2) fields.sJob.reset();
    out << RecordLine(fields);
  }
}

void Hostile(std::ostream& out) {
  // Each would run a script or hide the page's text if it were taken for markup or code.
  const std::vector<std::string> texts = {"<img src=x onerror=\"window.__pwned=1;alert(1)\">",
                                          "</script><script>window.__pwned=2;alert(2)</script>",
                                          "<!--<script>window.__pwned=3</script>-->",
                                          "\u2028window.__pwned=4\u2029",
                                          "\"><svg onload=window.__pwned=5>",
                                          "' onmouseover='window.__pwned=6",
                                          "javascript:window.__pwned=7",
                                          "&lt;b&gt;not bold&lt;/b&gt;",
                                          "=cmd|' /C calc'!A0"};
  std::int64_t at = DaysFromCivil(2027, 1, 4) * kDayMs + 8 * kHourMs;
  for (const std::string& text : texts) {
    TLineFields fields;
    fields.sStartUtc = TPlant::IsoUtcOf(at);
    fields.sHost = fields.sPort = fields.sText = fields.sImageName = fields.sImageVersion = text;
    fields.sSerial = fields.sUsbPath = fields.sJob = fields.sImageFile = fields.sImageSha256 = text;
    fields.iErrorCode = 44;
    out << RecordLine(fields);
    std::cout << text << "\n";
    fields.iErrorCode.reset();
    fields.sStartUtc = TPlant::IsoUtcOf(at + 200'000);
    out << RecordLine(fields);
    at += kHourMs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto usage = [] {
    std::cerr << "usage: make_record month FILE | lines N FILE | hostile FILE\n";
    return 2;
  };
  if (args.empty()) return usage();
  std::ofstream out;
  const auto open = [&](const std::string& path) {
    out.open(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out);
  };
  if (args[0] == "month" && args.size() == 2 && open(args[1])) {
    const TCounts counts = Month(out);
    std::cout << counts.nUpdates << " " << counts.nPassed << " " << counts.nFailed << " "
              << counts.nCancelled << "\n";
  } else if (args[0] == "lines" && args.size() == 3 && open(args[2])) {
    Lines(out, std::stoll(args[1]));
  } else if (args[0] == "hostile" && args.size() == 2 && open(args[1])) {
    Hostile(out);
  } else {
    return usage();
  }
  out.flush();
  return out ? 0 : 1;
}
