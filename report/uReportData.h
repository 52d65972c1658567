// The figures of the production report, gathered line by line as the record is read: what a
// production engineer asks of it every day (how many passed, where and why the others failed,
// which fixture keeps failing, which loggers got which image). Only what the figures need is
// kept: counters, one duration per update, the latest failures and the latest update of each
// logger; never the lines themselves.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "report/uRecordReader.h"
#include "report/uRecordTime.h"

// Updates by how they ended. Yield counts the updates that came to a verdict (passed or failed),
// not those cancelled; first-pass yield counts those that passed without a repeat.
struct TResultCounts {
  std::int64_t nPassed = 0;
  std::int64_t nFailed = 0;
  std::int64_t nCancelled = 0;
  std::int64_t nFirstPass = 0;

  void Add(TRecordResult result, std::int64_t iRepeats);
  TResultCounts& operator+=(const TResultCounts& other);
  std::int64_t Updates() const { return nPassed + nFailed + nCancelled; }
  std::int64_t Decided() const { return nPassed + nFailed; }
  // Empty when no update came to a verdict.
  std::optional<double> Yield() const;
  std::optional<double> FirstPassYield() const;
};

struct TImageKey {
  std::string sName;
  std::string sVersion;
  std::string sSha256;
  std::string sFile;  // empty: the built-in image
  bool bBuiltIn = true;
  auto operator<=>(const TImageKey&) const = default;
};

// One failure's code: the outcome's error code, or none (an update process that ended without
// telling).
struct TFailureCode {
  std::int64_t nFailures = 0;
  std::map<std::string, std::int64_t, std::less<>> texts;  // the operator's texts with this code
  // The text that came most often.
  std::string MostFrequentText() const;
};

struct TFailure {
  std::int64_t iStartMs = 0;
  std::string sHost;
  std::string sPort;
  std::string sSerial;
  std::optional<std::int64_t> iErrorCode;
  std::string sText;
};

// The latest update of one logger (by its USB serial number). A year of a busy line holds hundreds
// of thousands of loggers: the texts are kept once each, named by their index (TReportData::Text).
struct TTrace {
  std::int64_t iStartMs = 0;
  std::int64_t nUpdates = 0;  // of this logger in the record
  std::uint32_t iHost = 0;
  std::uint32_t iPort = 0;
  std::uint32_t iImage = 0;  // "Travik 1.06"; empty when programming never began
  std::uint32_t iImageSha256 = 0;
  TRecordResult result = TRecordResult::kFailed;
};

struct TDurationFigures {
  std::int64_t nUpdates = 0;
  std::int64_t iMedianMs = 0;  // nearest rank
  std::int64_t iP95Ms = 0;
  std::int64_t iMaxMs = 0;
};
// Median, 95th percentile (nearest rank) and maximum of `durations`, which it reorders.
TDurationFigures DurationFiguresOf(std::vector<std::int64_t>& durations);

class TReportData {
 public:
  static constexpr std::size_t kLatestFailures = 50;

  explicit TReportData(TRecordFilter filter = {}) : FFilter(std::move(filter)) {}

  // A line of the record; false when the filter leaves it out.
  bool Add(const TRecordLine& line);
  // Once every line was added: the figures that need all of them.
  void Finish();

  // The same figures counted elsewhere (the plant database groups its rows in SQL), handed over
  // group by group instead of line by line; Finish then orders them as it orders those of lines.
  // The filter was applied where they were counted.
  void AddTotals(const TResultCounts& counts, std::optional<std::int64_t> iFirstStartMs,
                 std::optional<std::int64_t> iLastEndMs, std::int64_t nWithoutSerial);
  // The updates that started in the quarter hour (UTC) that begins at `iUtcMs`: local days and
  // hours change only at a quarter hour, so the quarter hour falls into one local day and hour.
  void AddQuarterHour(std::int64_t iUtcMs, const TResultCounts& counts);
  void AddHost(std::string_view sHost, const TResultCounts& counts);
  void AddSlot(std::string_view sHost, std::string_view sSlot, const TResultCounts& counts);
  void AddImage(const TImageKey& key, const TResultCounts& counts);
  void AddJob(const std::optional<std::string>& job, const TResultCounts& counts);
  void AddRepeats(std::int64_t iRepeats, const TResultCounts& counts);
  void AddFailureText(std::optional<std::int64_t> iCode, std::string_view sText,
                      std::int64_t nFailures);
  void AddLatestFailure(TFailure failure);
  // A logger's latest update; sImage empty when programming never began.
  void AddTrace(std::string_view sSerial, const TTrace& trace, std::string_view sHost,
                std::string_view sPort, std::string_view sImage, std::string_view sImageSha256);

  const TRecordFilter& Filter() const { return FFilter; }
  const TResultCounts& Totals() const { return FTotals; }
  std::optional<std::int64_t> FirstStartMs() const { return FiFirstStartMs; }
  std::optional<std::int64_t> LastEndMs() const { return FiLastEndMs; }
  // Local time of an instant of the record.
  TLocalTime Local(std::int64_t iUtcMs) const { return FClock.At(iUtcMs); }
  std::int64_t nWithoutSerial() const { return FnWithoutSerial; }

  const std::map<std::int64_t, TResultCounts>& PerDay() const { return FPerDay; }
  const std::array<TResultCounts, 24>& PerHour() const { return FPerHour; }
  const std::map<std::string, TResultCounts, std::less<>>& PerHost() const { return FPerHost; }
  // Host and slot, with the slot's yield minus its host's, the slots that lag furthest first.
  struct TSlotRow {
    std::string sHost;
    std::string sSlot;
    TResultCounts counts;
    std::optional<double> lag;  // slot's yield minus its station's yield
  };
  const std::vector<TSlotRow>& Slots() const { return FSlotRows; }
  const std::map<TImageKey, TResultCounts>& PerImage() const { return FPerImage; }
  // Key: the job's name, empty for updates without a job.
  const std::map<std::optional<std::string>, TResultCounts>& PerJob() const { return FPerJob; }
  // Largest first.
  const std::vector<std::pair<std::optional<std::int64_t>, TFailureCode>>& FailureCodes() const {
    return FFailureRows;
  }
  const std::map<std::int64_t, TResultCounts>& PerRepeats() const { return FPerRepeats; }

  struct THistogramBin {
    std::int64_t iFromMs = 0;
    std::int64_t iToMs = 0;  // exclusive; the last bin takes the rest
    std::int64_t nPassed = 0;
    std::int64_t nNotPassed = 0;
  };
  const std::vector<THistogramBin>& DurationHistogram() const { return FHistogram; }
  // Empty bins for durations whose 99th percentile (nearest rank) is `iP99Ms`: bins of a round
  // width up to it, so that a few hung updates do not squeeze the others into one bin; the last
  // bin takes the rest. Width: that of the first bin.
  static std::vector<THistogramBin> HistogramBins(std::int64_t iP99Ms);
  // The histogram's bins and the durations of each host (by the host's name), made where the
  // durations are: for figures counted elsewhere.
  void SetDurations(std::vector<THistogramBin> histogram,
                    std::vector<std::pair<std::string, TDurationFigures>> perHost);
  const std::vector<std::pair<std::string, TDurationFigures>>& DurationsPerHost() const {
    return FDurationRows;
  }
  // Newest first.
  const std::vector<TFailure>& LatestFailures() const { return FLatestFailures; }
  // By serial number, once Finish was called.
  const std::vector<std::pair<const std::string*, const TTrace*>>& Traces() const {
    return FTraceRows;
  }
  const std::string& Text(std::uint32_t iText) const { return FTexts[iText]; }

 private:
  TRecordFilter FFilter;
  mutable TLocalClock FClock;
  TResultCounts FTotals;
  std::optional<std::int64_t> FiFirstStartMs;
  std::optional<std::int64_t> FiLastEndMs;
  std::int64_t FnWithoutSerial = 0;
  std::map<std::int64_t, TResultCounts> FPerDay;
  std::array<TResultCounts, 24> FPerHour{};
  std::map<std::string, TResultCounts, std::less<>> FPerHost;
  // Keyed by host and slot (or the image's members) joined in one text, built in FsKey: a line
  // costs no allocation once its keys were seen.
  std::string FsKey;
  // What a slot and an image keep while reading: with the texts of the traceability for their
  // lines, so that a line's trace costs no look-up of its texts.
  struct TSlotSeen {
    TSlotRow row;
    std::string sPort;  // the port of the last line, and its text
    std::uint32_t iPort = 0;
    std::uint32_t iHost = 0;
  };
  struct TImageSeen {
    TImageKey key;
    TResultCounts counts;
    std::uint32_t iImage = 0;
    std::uint32_t iSha256 = 0;
  };
  std::map<std::string, TSlotSeen, std::less<>> FPerSlot;
  std::map<std::string, TImageSeen, std::less<>> FImages;
  std::vector<TSlotRow> FSlotRows;
  std::map<TImageKey, TResultCounts> FPerImage;
  std::map<std::optional<std::string>, TResultCounts> FPerJob;
  std::map<std::optional<std::int64_t>, TFailureCode> FPerCode;
  std::vector<std::pair<std::optional<std::int64_t>, TFailureCode>> FFailureRows;
  std::map<std::int64_t, TResultCounts> FPerRepeats;
  // Durations of passed and of other updates, per host.
  std::vector<std::int64_t> FPassedDurations;
  std::vector<std::int64_t> FOtherDurations;
  std::map<std::string, std::vector<std::int64_t>, std::less<>> FDurations;
  std::vector<THistogramBin> FHistogram;
  std::vector<std::pair<std::string, TDurationFigures>> FDurationRows;
  // SetDurations gave the histogram and the hosts' durations: Finish leaves them.
  bool FbDurationsGiven = false;
  // A heap of the newest failures, oldest on top, while reading; newest first after Finish.
  std::vector<TFailure> FLatestFailures;
  std::uint32_t Intern(std::string_view text);
  void FinishDurations();
  // The loggers by serial number: open addressing in one array, as hundreds of thousands of them
  // are looked up once per line in no order.
  struct TTraceSlot {
    std::size_t iHash = 0;
    std::string sSerial;  // empty: a free slot
    TTrace trace;
  };
  TTrace& TraceOf(std::string_view serial, bool& bNew);
  std::vector<TTraceSlot> FTraces = std::vector<TTraceSlot>(1024);
  std::size_t FnTraces = 0;
  std::vector<std::pair<const std::string*, const TTrace*>> FTraceRows;
  std::vector<std::string> FTexts{std::string()};
  std::unordered_map<std::string, std::uint32_t> FTextIndex{{std::string(), 0}};
  std::string FsTextKey;
};
