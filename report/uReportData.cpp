/*
 * Counts updates by day, hour, host, slot, image, job, repeats and failure code, and keeps the
 * latest update of each logger. The figures come in either line by line through Add or as ready
 * groups through the other Add methods and SetDurations; Finish must follow the last of them, as
 * it builds the sorted rows, the lags and the durations. Texts of the traces are stored once in
 * FTexts and named by index, with 0 for the empty text. FsKey is a scratch buffer that Add and
 * AddSlot overwrite.
 */
#include "report/uReportData.h"

#include <algorithm>

namespace {

constexpr std::size_t kHistogramBins = 20;

template <typename Map>
auto& Slot(Map& map, std::string_view key) {
  // The maps compare with std::less<>, so a known key is found without making a string; only a new
  // key allocates. Map nodes do not move, so the reference stays good while other keys are added.
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), typename Map::mapped_type{}).first;
  return it->second;
}

// As a heap order this puts the oldest failure at the front; as a sort order it puts the newest
// first.
bool NewerFailure(const TFailure& a, const TFailure& b) {
  return a.iStartMs > b.iStartMs;
}

// 1, 2 or 5 times a power of ten, in milliseconds, at least `ms`.
std::int64_t NiceWidth(std::int64_t ms) {
  for (std::int64_t scale = 1;; scale *= 10) {
    // For 2350 the steps run up to 1000, 2000 and stop at 5000.
    for (const std::int64_t step : {1, 2, 5}) {
      if (step * scale >= ms) return step * scale;
    }
  }
}

}  // namespace

void TResultCounts::Add(TRecordResult result, std::int64_t iRepeats) {
  switch (result) {
    case TRecordResult::kPassed:
      ++nPassed;
      if (iRepeats == 0) ++nFirstPass;
      break;
    case TRecordResult::kFailed:
      ++nFailed;
      break;
    case TRecordResult::kCancelled:
      ++nCancelled;
      break;
  }
}

TResultCounts& TResultCounts::operator+=(const TResultCounts& other) {
  nPassed += other.nPassed;
  nFailed += other.nFailed;
  nCancelled += other.nCancelled;
  nFirstPass += other.nFirstPass;
  return *this;
}

std::optional<double> TResultCounts::Yield() const {
  if (Decided() == 0) return std::nullopt;
  return static_cast<double>(nPassed) / static_cast<double>(Decided());
}

std::optional<double> TResultCounts::FirstPassYield() const {
  if (Decided() == 0) return std::nullopt;
  return static_cast<double>(nFirstPass) / static_cast<double>(Decided());
}

std::string TFailureCode::MostFrequentText() const {
  // Among texts that came equally often the first in the map's order wins.
  const auto most = std::max_element(
      texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == texts.end() ? std::string() : most->first;
}

TDurationFigures DurationFiguresOf(std::vector<std::int64_t>& durations) {
  TDurationFigures figures;
  figures.nUpdates = static_cast<std::int64_t>(durations.size());
  if (durations.empty()) return figures;
  // Nearest rank: the smallest value with at least p percent of the values at or below it.
  const auto rank = [&](int percent) {
    const std::size_t n = durations.size();
    // Adding 99 rounds up: of 10 values the median is 599 / 100 = the 5th and the 95th percentile
    // 1049 / 100 = the 10th.
    const std::size_t r = (n * static_cast<std::size_t>(percent) + 99) / 100;
    const auto at =
        durations.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(r, 1) - 1);
    std::nth_element(durations.begin(), at, durations.end());
    return *at;
  };
  figures.iMedianMs = rank(50);
  figures.iP95Ms = rank(95);
  figures.iMaxMs = *std::max_element(durations.begin(), durations.end());
  return figures;
}

bool TReportData::Add(const TRecordLine& line) {
  const TLocalTime local = FClock.At(line.iStartMs);
  // The filter comes before any counter, so a line left out changes no figure.
  if (!FFilter.Takes(line, local.iDay)) return false;
  const TRecordResult result = line.Result();
  const auto add = [&](TResultCounts& counts) { counts.Add(result, line.iRepeats); };

  add(FTotals);
  // Lines may come out of order, so both ends of the period are compared for each line.
  FiFirstStartMs = std::min(FiFirstStartMs.value_or(line.iStartMs), line.iStartMs);
  FiLastEndMs = std::max(FiLastEndMs.value_or(line.iEndMs), line.iEndMs);
  add(FPerDay[local.iDay]);
  add(FPerHour[static_cast<std::size_t>(local.iHour)]);
  add(Slot(FPerHost, line.sHost));

  // The zero byte parts host and slot; without it "ab" with "c" and "a" with "bc" would share a
  // key.
  FsKey.assign(line.sHost).push_back('\0');
  FsKey.append(line.Slot());
  TSlotSeen& slot = Slot(FPerSlot, FsKey);
  if (slot.row.counts.Updates() == 0) {
    slot.row.sHost = line.sHost;
    slot.row.sSlot = line.Slot();
    slot.iHost = Intern(line.sHost);
  }
  // A slot named by its USB path can show up under another port later, so the port's index is
  // renewed when the port changes.
  if (slot.row.counts.Updates() == 0 || slot.sPort != line.sPort) {
    slot.sPort = line.sPort;
    slot.iPort = Intern(line.sPort);
  }
  // Counted only after both checks above, which know a new slot by its count of zero.
  add(slot.row.counts);
  TImageSeen* image = nullptr;

  if (line.bImage) {
    FsKey.assign(line.sImageSha256).push_back('\0');
    FsKey.append(line.sImageName).push_back('\0');
    // The last byte tells whether the line names an image file, so the built-in image stays apart
    // from a file with an empty name.
    FsKey.append(line.sImageVersion).push_back(line.sImageFile ? '\1' : '\0');
    FsKey.append(line.sImageFile.value_or(std::string_view()));
    image = &Slot(FImages, FsKey);
    if (image->counts.Updates() == 0) {
      image->key = {std::string(line.sImageName), std::string(line.sImageVersion),
                    std::string(line.sImageSha256),
                    std::string(line.sImageFile.value_or(std::string_view())), !line.sImageFile};
      // The look-up is done, so FsKey is free to build the image's text for the traces.
      FsKey.assign(line.sImageName).append(" ").append(line.sImageVersion);
      image->iImage = Intern(FsKey);
      image->iSha256 = Intern(line.sImageSha256);
    }
    add(image->counts);
  }
  // Updates without a job have a key of their own, apart from a job whose name is empty.
  add(FPerJob[line.bJob ? std::optional<std::string>(line.sJobName) : std::nullopt]);
  add(FPerRepeats[line.iRepeats]);

  (result == TRecordResult::kPassed ? FPassedDurations : FOtherDurations)
      .push_back(line.iDurationMs);
  Slot(FDurations, line.sHost).push_back(line.iDurationMs);

  if (result == TRecordResult::kFailed) {
    TFailureCode& code = FPerCode[line.iErrorCode];
    ++code.nFailures;
    ++Slot(code.texts, line.sText);
    // Once 50 are kept, a failure must be newer than the oldest of them to get in. It makes 51 for
    // a moment, then pop_heap moves the oldest to the back, where it is removed.
    if (FLatestFailures.size() < kLatestFailures ||
        line.iStartMs > FLatestFailures.front().iStartMs) {
      FLatestFailures.push_back({line.iStartMs, std::string(line.sHost), std::string(line.sPort),
                                 std::string(line.sSerial), line.iErrorCode,
                                 std::string(line.sText)});
      std::push_heap(FLatestFailures.begin(), FLatestFailures.end(), NewerFailure);
      if (FLatestFailures.size() > kLatestFailures) {
        std::pop_heap(FLatestFailures.begin(), FLatestFailures.end(), NewerFailure);
        FLatestFailures.pop_back();
      }
    }
  }

  if (line.sSerial.empty()) {
    ++FnWithoutSerial;
  } else {
    bool added = false;
    TTrace& trace = TraceOf(line.sSerial, added);
    ++trace.nUpdates;
    // An older line read late raises the count but does not replace the latest update; with equal
    // starts the line read later wins. A new trace starts at 0, so `added` is needed for a start
    // before 1970.
    if (added || line.iStartMs >= trace.iStartMs) {
      trace.iStartMs = line.iStartMs;
      trace.iHost = slot.iHost;
      trace.iPort = slot.iPort;
      trace.iImage = image != nullptr ? image->iImage : 0;
      trace.iImageSha256 = image != nullptr ? image->iSha256 : 0;
      trace.result = result;
    }
  }
  return true;
}

void TReportData::Finish() {
  // Line counts replace what FPerImage holds under the same key, and FImages is then emptied, so
  // this must run after the last line.
  for (const auto& [key, image] : FImages) FPerImage[image.key] = image.counts;
  FImages.clear();

  FSlotRows.clear();
  for (auto& [key, seen] : FPerSlot) {
    TSlotRow& slot = seen.row;
    // Needs the host's full counts. A slot with 90 of 100 passed at a station with 0.95 gets a lag
    // of -0.05; without a verdict it gets none.
    const std::optional<double> station = FPerHost[slot.sHost].Yield();
    const std::optional<double> own = slot.counts.Yield();
    if (station && own) slot.lag = *own - *station;
    FSlotRows.push_back(slot);
  }
  // The slots furthest below their station's yield first; slots without a verdict last.
  std::stable_sort(FSlotRows.begin(), FSlotRows.end(), [](const TSlotRow& a, const TSlotRow& b) {
    if (a.lag.has_value() != b.lag.has_value()) return a.lag.has_value();
    if (a.lag && *a.lag != *b.lag) return *a.lag < *b.lag;
    return a.counts.Updates() > b.counts.Updates();
  });

  FFailureRows.assign(FPerCode.begin(), FPerCode.end());
  // Codes with equally many failures keep the map's order, in which failures without a code come
  // first.
  std::stable_sort(FFailureRows.begin(), FFailureRows.end(), [](const auto& a, const auto& b) {
    return a.second.nFailures > b.second.nFailures;
  });

  if (!FbDurationsGiven) FinishDurations();

  std::sort(FLatestFailures.begin(), FLatestFailures.end(), NewerFailure);
  FTraceRows.clear();
  FTraceRows.reserve(FnTraces);
  // The rows point into FTraces, so they hold only until TraceOf enlarges that table.
  for (const TTraceSlot& slot : FTraces) {
    if (!slot.sSerial.empty()) FTraceRows.emplace_back(&slot.sSerial, &slot.trace);
  }
  std::sort(FTraceRows.begin(), FTraceRows.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
}

std::vector<TReportData::THistogramBin> TReportData::HistogramBins(std::int64_t iP99Ms) {
  const std::int64_t top = std::max<std::int64_t>(iP99Ms, 1);
  const auto nBins = static_cast<std::int64_t>(kHistogramBins);
  // A 99th percentile of 47,000 ms gives 47,019 / 20 = 2350, a width of 5000 and 47,000 / 5000 + 1
  // = 10 bins, the last from 45,000. Zero is raised to 1 and gives two bins of width 1.
  const std::int64_t width = NiceWidth((top + nBins - 1) / nBins);
  const auto bins = static_cast<std::size_t>(top / width) + 1;
  std::vector<THistogramBin> histogram(bins);
  for (std::size_t i = 0; i < bins; ++i) {
    histogram[i].iFromMs = static_cast<std::int64_t>(i) * width;
    histogram[i].iToMs = histogram[i].iFromMs + width;
  }
  // FinishDurations reads the width from the end of the first bin, so the first must not also be
  // the last.
  histogram.back().iToMs = INT64_MAX;
  return histogram;
}

void TReportData::FinishDurations() {
  FHistogram.clear();
  std::vector<std::int64_t> all = FPassedDurations;
  all.insert(all.end(), FOtherDurations.begin(), FOtherDurations.end());
  if (!all.empty()) {
    // The nearest rank as an index from 0: for 200 values 19,899 / 100 - 1 = 197, for a single
    // value 0.
    const std::size_t at99 = (all.size() * 99 + 99) / 100 - 1;
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at99), all.end());
    FHistogram = HistogramBins(all[at99]);
    // HistogramBins makes at least two bins.
    const std::int64_t width = FHistogram.front().iToMs;
    const std::size_t bins = FHistogram.size();
    const auto binOf = [&](std::int64_t ms) -> THistogramBin& {
      return FHistogram[std::min(static_cast<std::size_t>(ms / width), bins - 1)];
    };
    for (const std::int64_t ms : FPassedDurations) ++binOf(ms).nPassed;
    for (const std::int64_t ms : FOtherDurations) ++binOf(ms).nNotPassed;
  }
  FPassedDurations = {};
  FOtherDurations = {};
  FDurationRows.clear();
  // DurationFiguresOf reorders the durations in place, which does not matter as they are dropped
  // right after.
  for (auto& [host, durations] : FDurations) {
    FDurationRows.emplace_back(host, DurationFiguresOf(durations));
  }
  FDurations.clear();
}

void TReportData::AddTotals(const TResultCounts& counts, std::optional<std::int64_t> iFirstStartMs,
                            std::optional<std::int64_t> iLastEndMs, std::int64_t nWithoutSerial) {
  FTotals += counts;
  // The counts are added but the two times are replaced, so the totals are meant to come in one
  // call.
  FiFirstStartMs = iFirstStartMs;
  FiLastEndMs = iLastEndMs;
  FnWithoutSerial += nWithoutSerial;
}

void TReportData::AddQuarterHour(std::int64_t iUtcMs, const TResultCounts& counts) {
  const TLocalTime local = FClock.At(iUtcMs);
  FPerDay[local.iDay] += counts;
  FPerHour[static_cast<std::size_t>(local.iHour)] += counts;
}

void TReportData::AddHost(std::string_view sHost, const TResultCounts& counts) {
  Slot(FPerHost, sHost) += counts;
}

void TReportData::AddSlot(std::string_view sHost, std::string_view sSlot,
                          const TResultCounts& counts) {
  // The key must be built as in Add, host first and a zero byte between.
  FsKey.assign(sHost).push_back('\0');
  FsKey.append(sSlot);
  TSlotSeen& slot = Slot(FPerSlot, FsKey);
  slot.row.sHost = sHost;
  slot.row.sSlot = sSlot;
  slot.row.counts += counts;
}

void TReportData::AddImage(const TImageKey& key, const TResultCounts& counts) {
  FPerImage[key] += counts;
}

void TReportData::AddJob(const std::optional<std::string>& job, const TResultCounts& counts) {
  FPerJob[job] += counts;
}

void TReportData::AddRepeats(std::int64_t iRepeats, const TResultCounts& counts) {
  FPerRepeats[iRepeats] += counts;
}

void TReportData::AddFailureText(std::optional<std::int64_t> iCode, std::string_view sText,
                                 std::int64_t nFailures) {
  TFailureCode& code = FPerCode[iCode];
  code.nFailures += nFailures;
  Slot(code.texts, sText) += nFailures;
}

void TReportData::AddLatestFailure(TFailure failure) {
  // Neither the heap nor the limit of kLatestFailures applies here; Finish puts the failures in
  // order.
  FLatestFailures.push_back(std::move(failure));
}

void TReportData::AddTrace(std::string_view sSerial, const TTrace& trace, std::string_view sHost,
                           std::string_view sPort, std::string_view sImage,
                           std::string_view sImageSha256) {
  bool added = false;
  TTrace& into = TraceOf(sSerial, added);
  // The copy overwrites the four text indexes too, so they are set after it. A second call for a
  // serial number replaces the first.
  into = trace;
  into.iHost = Intern(sHost);
  into.iPort = Intern(sPort);
  into.iImage = Intern(sImage);
  into.iImageSha256 = Intern(sImageSha256);
}

void TReportData::SetDurations(std::vector<THistogramBin> histogram,
                               std::vector<std::pair<std::string, TDurationFigures>> perHost) {
  FHistogram = std::move(histogram);
  FDurationRows = std::move(perHost);
  FbDurationsGiven = true;
}

std::uint32_t TReportData::Intern(std::string_view text) {
  FsTextKey.assign(text);
  // The new index is the size of FTexts before the text is appended, so map and vector must grow
  // together.
  const auto [it, added] =
      FTextIndex.try_emplace(FsTextKey, static_cast<std::uint32_t>(FTexts.size()));
  if (added) FTexts.push_back(FsTextKey);
  return it->second;
}

// Finds the trace of `serial` or adds one. The serial must not be empty, as that marks a free
// slot. The reference holds until a later call enlarges the table.
TTrace& TReportData::TraceOf(std::string_view serial, bool& bNew) {
  // At most three quarters full, so that a search ends soon at a free slot.
  if ((FnTraces + 1) * 4 > FTraces.size() * 3) {
    // The size doubles from 1024 and so stays a power of two, which lets the mask stand for a
    // modulo. With 768 loggers held, 769 * 4 > 3072 and the next call makes 2048 slots.
    std::vector<TTraceSlot> old(FTraces.size() * 2);
    old.swap(FTraces);
    const std::size_t mask = FTraces.size() - 1;
    for (TTraceSlot& slot : old) {
      if (slot.sSerial.empty()) continue;
      // The serials in the old table all differ, so the stored hash and a free slot are enough.
      std::size_t at = slot.iHash & mask;
      while (!FTraces[at].sSerial.empty()) at = (at + 1) & mask;
      FTraces[at] = std::move(slot);
    }
  }
  const std::size_t hash = std::hash<std::string_view>{}(serial);
  const std::size_t mask = FTraces.size() - 1;
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    TTraceSlot& slot = FTraces[at];
    // No entry is ever removed singly, so a free slot proves that the serial is not in the table.
    if (slot.sSerial.empty()) break;
    if (slot.iHash == hash && slot.sSerial == serial) {
      bNew = false;
      return slot.trace;
    }
  }
  TTraceSlot& slot = FTraces[at];
  slot.iHash = hash;
  slot.sSerial = serial;
  ++FnTraces;
  bNew = true;
  return slot.trace;
}
