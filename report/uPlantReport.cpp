#include "report/uPlantReport.h"

#include <map>

#include "link/uCommThread.h"

namespace {

constexpr std::int64_t kQuarterHourMs = 15 * 60 * 1000;
constexpr int kCursorBatch = 2000;

// A WHERE clause built from conditions with one parameter each, "$" standing for it.
class TWhere {
 public:
  void Add(const std::string& condition, std::string value) {
    FsSql += FsSql.empty() ? " WHERE " : " AND ";
    const std::string number = Placeholder(FParams.size() + 1);
    for (const char c : condition) FsSql += c == '$' ? number : std::string(1, c);
    FParams.emplace_back(std::move(value));
  }
  // A parameter of the statement after the clause; its "$n".
  std::string Param(std::string value) {
    FParams.emplace_back(std::move(value));
    return Placeholder(FParams.size());
  }
  const std::string& Sql() const { return FsSql; }
  // "$n" of the n-th parameter (appended rather than "$" + text, which GCC 12's restrict check
  // takes for an overlapping copy at -O3).
  static std::string Placeholder(std::size_t n) {
    std::string text(1, '$');
    text += std::to_string(n);
    return text;
  }
  const std::vector<std::optional<std::string>>& Params() const { return FParams; }

 private:
  std::string FsSql;
  std::vector<std::optional<std::string>> FParams;
};

// An instant of the record as a timestamptz, exact to the millisecond.
const char* const kInstant = "('epoch'::timestamptz + $::bigint * interval '1 millisecond')";

TWhere WhereOf(const TPlantSelection& selection) {
  TWhere where;
  const TRecordFilter& filter = selection.filter;
  const std::string instant = kInstant;
  if (filter.iSinceDay) {
    where.Add("start_time >= " + instant, std::to_string(FirstMsOfLocalDay(*filter.iSinceDay)));
  }
  if (filter.iUntilDay) {
    where.Add("start_time < " + instant, std::to_string(FirstMsOfLocalDay(*filter.iUntilDay + 1)));
  }
  if (filter.sHost) where.Add("host = $", *filter.sHost);
  if (filter.sJob) where.Add("job_name = $", *filter.sJob);
  if (selection.sSerial) where.Add("usb_serial = $", *selection.sSerial);
  if (selection.sImagePrefix)
    where.Add("starts_with(lower(image_sha256), $)", *selection.sImagePrefix);
  if (selection.sJob) where.Add("job_name = $", *selection.sJob);
  return where;
}

// The selected rows with what the figures need: the start in ms, the result as the report counts
// it (0 passed, 1 failed, 2 cancelled: an update the operator or the station stopped), the slot.
std::string RowsOf(const TWhere& where) {
  return "WITH f AS (SELECT id, line, start_time, host, port, usb_serial, image_name, "
         "image_version, image_sha256, job_name, error_code, coalesce(repeats, 0) AS repeats, "
         "coalesce(duration_ms, 0) AS d, "
         "(extract(epoch FROM start_time) * 1000)::bigint AS ms, "
         "(extract(epoch FROM end_time) * 1000)::bigint AS end_ms, "
         "coalesce(nullif(usb_path, ''), port) AS slot, "
         "CASE WHEN success THEN 0 WHEN error_code = " +
         std::to_string(Err::kCancelled) +
         " THEN 2 ELSE 1 END AS r "
         "FROM travik_update" +
         where.Sql() + (where.Sql().empty() ? " WHERE " : " AND ") +
         // A row of a line that holds no whole update (pushed from an older program's file) has
         // no time or verdict to count.
         "start_time IS NOT NULL AND end_time IS NOT NULL AND success IS NOT NULL) ";
}

const char* const kCounts =
    "count(*) FILTER (WHERE r = 0), count(*) FILTER (WHERE r = 1), "
    "count(*) FILTER (WHERE r = 2), count(*) FILTER (WHERE r = 0 AND repeats = 0)";

std::int64_t Number(const TPgResult& result, int row, int column) {
  const std::optional<std::string> value = result.Value(row, column);
  return value ? std::stoll(*value) : 0;
}

std::optional<std::int64_t> NumberOrNull(const TPgResult& result, int row, int column) {
  const std::optional<std::string> value = result.Value(row, column);
  return value ? std::optional<std::int64_t>(std::stoll(*value)) : std::nullopt;
}

std::string Text(const TPgResult& result, int row, int column) {
  return result.Value(row, column).value_or(std::string());
}

// The four counts of kCounts from column `at` on.
TResultCounts CountsAt(const TPgResult& result, int row, int at) {
  TResultCounts counts;
  counts.nPassed = Number(result, row, at);
  counts.nFailed = Number(result, row, at + 1);
  counts.nCancelled = Number(result, row, at + 2);
  counts.nFirstPass = Number(result, row, at + 3);
  return counts;
}

TRecordResult ResultOf(std::int64_t r) {
  return r == 0 ? TRecordResult::kPassed
                : (r == 2 ? TRecordResult::kCancelled : TRecordResult::kFailed);
}

// The counted figures in one pass over the rows: every grouping at once.
bool ReadCounts(const TPgConnection& db, const TWhere& where, TReportData& data,
                std::string& sError) {
  // Local days and hours: the rows are grouped by the quarter hour (UTC) in which they started,
  // and this PC puts each quarter hour into its local day and hour, by the same rules of its zone
  // as for record files. Offsets to UTC change only at a quarter hour, so this is exact without
  // the server knowing the PC's zone.
  const std::string sql =
      RowsOf(where) +
      "SELECT grouping(q), grouping(host), grouping(slot), grouping(has_image), "
      "grouping(job_name), grouping(repeats), grouping(r), "
      "q, host, slot, has_image, image_sha256, image_name, image_version, image_file, job_name, "
      "repeats, r, error_code, text, " +
      std::string(kCounts) +
      ", count(*), min(ms), max(end_ms), "
      "count(*) FILTER (WHERE coalesce(usb_serial, '') = '') "
      "FROM (SELECT *, div(ms, " +
      std::to_string(kQuarterHourMs) +
      ") AS q, "
      "image_name IS NOT NULL OR jsonb_typeof(line->'image') = 'object' AS has_image, "
      "line->'image'->>'file' AS image_file, "
      "CASE WHEN r = 1 THEN line->'outcome'->>'text' END AS text FROM f) g "
      "GROUP BY GROUPING SETS ((), (q), (host), (host, slot), "
      "(has_image, image_sha256, image_name, image_version, image_file), (job_name), (repeats), "
      "(r, error_code, text))";
  const TPgResult result = db.Exec(sql, where.Params());
  if (!result.Ok()) {
    sError = result.Error();
    return false;
  }
  enum : int { kQ = 7, kHost, kSlot, kHasImage, kSha, kName, kVersion, kFile, kJob, kRepeats, kR };
  enum : int { kCode = 18, kText, kCountsAt, kAll = 24, kFirst, kLast, kWithoutSerial };
  for (int row = 0; row < result.Rows(); ++row) {
    const auto grouped = [&](int column) { return Text(result, row, column) == "0"; };
    const TResultCounts counts = CountsAt(result, row, kCountsAt);
    if (grouped(0)) {
      data.AddQuarterHour(Number(result, row, kQ) * kQuarterHourMs, counts);
    } else if (grouped(2)) {
      data.AddSlot(Text(result, row, kHost), Text(result, row, kSlot), counts);
    } else if (grouped(1)) {
      data.AddHost(Text(result, row, kHost), counts);
    } else if (grouped(3)) {
      if (Text(result, row, kHasImage) != "t") continue;
      const std::optional<std::string> file = result.Value(row, kFile);
      data.AddImage({Text(result, row, kName), Text(result, row, kVersion), Text(result, row, kSha),
                     file.value_or(std::string()), !file},
                    counts);
    } else if (grouped(4)) {
      data.AddJob(result.Value(row, kJob), counts);
    } else if (grouped(5)) {
      data.AddRepeats(Number(result, row, kRepeats), counts);
    } else if (grouped(6)) {
      if (Number(result, row, kR) == 1) {
        data.AddFailureText(NumberOrNull(result, row, kCode), Text(result, row, kText),
                            Number(result, row, kAll));
      }
    } else {
      data.AddTotals(counts, NumberOrNull(result, row, kFirst), NumberOrNull(result, row, kLast),
                     Number(result, row, kWithoutSerial));
    }
  }
  return true;
}

// The durations: the median and 95th percentile of each host and the 99th of all (nearest rank:
// the smallest duration with at least p percent of the updates at or below it), then the
// histogram's bins up to that.
bool ReadDurations(const TPgConnection& db, const TWhere& where, TReportData& data,
                   std::string& sError) {
  const std::string sql =
      RowsOf(where) +
      ", g AS (SELECT host, d, count(*) AS n FROM f GROUP BY host, d), "
      "c AS (SELECT host, d, sum(n) OVER (PARTITION BY host ORDER BY d) AS cum, "
      "sum(n) OVER (PARTITION BY host) AS total FROM g), "
      "a AS (SELECT d, sum(n) AS n FROM g GROUP BY d), "
      "ca AS (SELECT d, sum(n) OVER (ORDER BY d) AS cum, sum(n) OVER () AS total FROM a) "
      "SELECT host, total, min(d) FILTER (WHERE cum * 100 >= total * 50), "
      "min(d) FILTER (WHERE cum * 100 >= total * 95), max(d) FROM c GROUP BY host, total "
      "UNION ALL "
      "SELECT NULL, total, min(d) FILTER (WHERE cum * 100 >= total * 99), NULL, NULL FROM ca "
      "GROUP BY total";
  const TPgResult result = db.Exec(sql, where.Params());
  if (!result.Ok()) {
    sError = result.Error();
    return false;
  }
  std::map<std::string, TDurationFigures> perHost;
  std::optional<std::int64_t> p99;
  for (int row = 0; row < result.Rows(); ++row) {
    const std::optional<std::string> host = result.Value(row, 0);
    if (!host) {
      p99 = Number(result, row, 2);
      continue;
    }
    perHost[*host] = {Number(result, row, 1), Number(result, row, 2), Number(result, row, 3),
                      Number(result, row, 4)};
  }
  std::vector<TReportData::THistogramBin> histogram;
  if (p99) {
    histogram = TReportData::HistogramBins(*p99);
    TWhere binned = where;
    const std::string width = binned.Param(std::to_string(histogram.front().iToMs));
    const std::string last = binned.Param(std::to_string(histogram.size() - 1));
    const TPgResult bins = db.Exec(RowsOf(binned) + "SELECT least(d / " + width + "::bigint, " +
                                       last + "::bigint), r = 0, count(*) FROM f GROUP BY 1, 2",
                                   binned.Params());
    if (!bins.Ok()) {
      sError = bins.Error();
      return false;
    }
    for (int row = 0; row < bins.Rows(); ++row) {
      TReportData::THistogramBin& bin =
          histogram.at(static_cast<std::size_t>(Number(bins, row, 0)));
      (Text(bins, row, 1) == "t" ? bin.nPassed : bin.nNotPassed) += Number(bins, row, 2);
    }
  }
  // As the report orders them: by the host's name, byte by byte.
  data.SetDurations(std::move(histogram), {perHost.begin(), perHost.end()});
  return true;
}

bool ReadLatestFailures(const TPgConnection& db, const TWhere& where, TReportData& data,
                        std::string& sError) {
  const TPgResult result =
      db.Exec(RowsOf(where) +
                  "SELECT ms, host, port, coalesce(usb_serial, ''), error_code, "
                  "line->'outcome'->>'text' FROM f WHERE r = 1 ORDER BY start_time DESC, id DESC "
                  "LIMIT " +
                  std::to_string(TReportData::kLatestFailures),
              where.Params());
  if (!result.Ok()) {
    sError = result.Error();
    return false;
  }
  for (int row = 0; row < result.Rows(); ++row) {
    data.AddLatestFailure({Number(result, row, 0), Text(result, row, 1), Text(result, row, 2),
                           Text(result, row, 3), NumberOrNull(result, row, 4),
                           Text(result, row, 5)});
  }
  return true;
}

// Each logger's latest update: the last to start, of those that started at once the last stored.
bool ReadTraces(const TPgConnection& db, const TWhere& where, TReportData& data,
                std::string& sError) {
  const TPgResult result = db.Exec(
      RowsOf(where) +
          "SELECT DISTINCT ON (usb_serial COLLATE \"C\") usb_serial, ms, count(*) OVER (PARTITION "
          "BY "
          "usb_serial), host, port, "
          "CASE WHEN image_name IS NOT NULL OR jsonb_typeof(line->'image') = 'object' "
          "THEN coalesce(image_name, '') || ' ' || coalesce(image_version, '') ELSE '' END, "
          "CASE WHEN image_name IS NOT NULL OR jsonb_typeof(line->'image') = 'object' "
          "THEN coalesce(image_sha256, '') ELSE '' END, r "
          "FROM f WHERE usb_serial <> '' "
          "ORDER BY usb_serial COLLATE \"C\", start_time DESC, id DESC",
      where.Params());
  if (!result.Ok()) {
    sError = result.Error();
    return false;
  }
  for (int row = 0; row < result.Rows(); ++row) {
    TTrace trace;
    trace.iStartMs = Number(result, row, 1);
    trace.nUpdates = Number(result, row, 2);
    trace.result = ResultOf(Number(result, row, 7));
    data.AddTrace(Text(result, row, 0), trace, Text(result, row, 3), Text(result, row, 4),
                  Text(result, row, 5), Text(result, row, 6));
  }
  return true;
}

}  // namespace

std::int64_t FirstMsOfLocalDay(std::int64_t iDay) {
  // Local time is less than a day away from UTC: from the quarter hour a day before the day's
  // midnight in UTC, the first quarter hour that is on the day.
  constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
  TLocalClock clock;
  std::int64_t ms = (iDay - 1) * kDayMs;
  while (clock.At(ms).iDay < iDay) ms += kQuarterHourMs;
  return ms;
}

bool ReadPlantReport(const TPgConnection& db, TReportData& data, std::string& sError) {
  TPlantSelection selection;
  selection.filter = data.Filter();
  const TWhere where = WhereOf(selection);
  // One snapshot for all statements, so that lines that arrive meanwhile count nowhere or
  // everywhere.
  const TPgResult begin = db.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  if (!begin.Ok()) {
    sError = begin.Error();
    return false;
  }
  const bool read = ReadCounts(db, where, data, sError) && ReadDurations(db, where, data, sError) &&
                    ReadLatestFailures(db, where, data, sError) &&
                    ReadTraces(db, where, data, sError);
  db.Exec(read ? "COMMIT" : "ROLLBACK");
  if (read) data.Finish();
  return read;
}

bool ReadPlantLines(const TPgConnection& db, const TPlantSelection& selection, TPlantOrder order,
                    const std::function<void(std::string_view)>& take, std::string& sError) {
  const TWhere where = WhereOf(selection);
  const TPgResult begin = db.Exec("BEGIN READ ONLY");
  if (!begin.Ok()) {
    sError = begin.Error();
    return false;
  }
  // A cursor: an export of a year is more lines than should be in memory at once.
  const TPgResult declare =
      db.Exec("DECLARE travik_lines NO SCROLL CURSOR FOR SELECT line::text FROM travik_update" +
                  where.Sql() + " ORDER BY start_time " +
                  (order == TPlantOrder::kNewestFirst ? "DESC, id DESC" : "ASC, id ASC"),
              where.Params());
  bool read = declare.Ok();
  if (!read) sError = declare.Error();
  while (read) {
    const TPgResult batch =
        db.Exec("FETCH FORWARD " + std::to_string(kCursorBatch) + " FROM travik_lines");
    if (!batch.Ok()) {
      sError = batch.Error();
      read = false;
      break;
    }
    for (int row = 0; row < batch.Rows(); ++row) take(Text(batch, row, 0));
    if (batch.Rows() < kCursorBatch) break;
  }
  db.Exec(read ? "COMMIT" : "ROLLBACK");
  return read;
}
