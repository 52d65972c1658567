#include "report/uPlantReport.h"

#include <algorithm>
#include <cctype>
#include <future>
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

// What the figures read from the line's jsonb rather than from columns of their own: columns that
// the server filled from the line at every insert cost the push more than the few tenths of a
// second they saved a report of a million rows.
struct TLineColumns {
  std::string sImageFile;
  std::string sFailureText;  // the operator's text of an update that did not pass
  std::string sHasImage;
};

const TLineColumns kLineColumns = {"line->'image'->>'file'",
                                   "CASE WHEN NOT success THEN line->'outcome'->>'text' END",
                                   "jsonb_typeof(line->'image') = 'object'"};

// The selected rows with what the figures need: the start in ms, the result as the report counts
// it (0 passed, 1 failed, 2 cancelled: an update the operator or the station stopped), the slot.
// The instants in ms from date_part's double: exact for instants of whole milliseconds (the
// record's), and a fraction of the cost of extract's numeric on a million rows.
std::string RowsOf(const TWhere& where, const TLineColumns& columns) {
  return "WITH f AS (SELECT id, start_time, host, port, usb_serial, image_name, "
         "image_version, image_sha256, job_name, error_code, coalesce(repeats, 0) AS repeats, " +
         columns.sImageFile + " AS image_file, " + columns.sFailureText + " AS failure_text, " +
         columns.sHasImage +
         " AS has_image, coalesce(duration_ms, 0) AS d, "
         "(date_part('epoch', start_time) * 1000)::bigint AS ms, "
         "(date_part('epoch', end_time) * 1000)::bigint AS end_ms, "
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

// A statement's rows, kept until every statement of the report has run.
bool Run(const TPgConnection& db, const std::string& sql, const TWhere& where,
         std::optional<TPgResult>& into, std::string& sError) {
  into.emplace(db.Exec(sql, where.Params()));
  if (into->Ok()) return true;
  sError = into->Error();
  return false;
}

// The counted figures but those of the quarter hours and the images, in one pass over the rows:
// every grouping at once, each in a hash table of its own (their groups are few).
std::string CountsSql(const TWhere& where, const TLineColumns& columns) {
  return RowsOf(where, columns) +
         "SELECT grouping(host), grouping(slot), grouping(job_name), grouping(repeats), "
         "grouping(r), host, slot, job_name, repeats, r, error_code, text, " +
         std::string(kCounts) +
         ", count(*), min(ms), max(end_ms), "
         "count(*) FILTER (WHERE coalesce(usb_serial, '') = '') "
         "FROM (SELECT *, CASE WHEN r = 1 THEN failure_text END AS text FROM f) g "
         "GROUP BY GROUPING SETS ((), (host), (host, slot), (job_name), (repeats), "
         "(r, error_code, text))";
}

void AddCounts(const TPgResult& result, TReportData& data) {
  enum : int { kHost = 5, kSlot, kJob, kRepeats, kR, kCode, kText, kCountsAt };
  enum : int { kAll = kCountsAt + 4, kFirst, kLast, kWithoutSerial };
  for (int row = 0; row < result.Rows(); ++row) {
    const auto grouped = [&](int column) { return Text(result, row, column) == "0"; };
    const TResultCounts counts = CountsAt(result, row, kCountsAt);
    if (grouped(1)) {
      data.AddSlot(Text(result, row, kHost), Text(result, row, kSlot), counts);
    } else if (grouped(0)) {
      data.AddHost(Text(result, row, kHost), counts);
    } else if (grouped(2)) {
      data.AddJob(result.Value(row, kJob), counts);
    } else if (grouped(3)) {
      data.AddRepeats(Number(result, row, kRepeats), counts);
    } else if (grouped(4)) {
      if (Number(result, row, kR) == 1) {
        data.AddFailureText(NumberOrNull(result, row, kCode), Text(result, row, kText),
                            Number(result, row, kAll));
      }
    } else {
      data.AddTotals(counts, NumberOrNull(result, row, kFirst), NumberOrNull(result, row, kLast),
                     Number(result, row, kWithoutSerial));
    }
  }
}

// The images: a statement of its own, which parallel workers share, as in a database of version 1
// it reads the file from the jsonb of every row.
std::string ImagesSql(const TWhere& where, const TLineColumns& columns) {
  return RowsOf(where, columns) + "SELECT image_sha256, image_name, image_version, image_file, " +
         kCounts + " FROM f WHERE has_image GROUP BY 1, 2, 3, 4";
}

void AddImages(const TPgResult& result, TReportData& data) {
  for (int row = 0; row < result.Rows(); ++row) {
    const std::optional<std::string> file = result.Value(row, 3);
    data.AddImage({Text(result, row, 1), Text(result, row, 2), Text(result, row, 0),
                   file.value_or(std::string()), !file},
                  CountsAt(result, row, 4));
  }
}

// Local days and hours: the rows are grouped by the quarter hour (UTC) in which they started, and
// this PC puts each quarter hour into its local day and hour, by the same rules of its zone as for
// record files. Offsets to UTC change only at a quarter hour, so this is exact without the server
// knowing the PC's zone. A statement of its own: tens of thousands of groups, which the server's
// parallel workers share.
std::string QuarterHoursSql(const TWhere& where, const TLineColumns& columns) {
  return RowsOf(where, columns) + "SELECT ms / " + std::to_string(kQuarterHourMs) + ", " + kCounts +
         " FROM f GROUP BY 1";
}

void AddQuarterHours(const TPgResult& result, TReportData& data) {
  for (int row = 0; row < result.Rows(); ++row) {
    data.AddQuarterHour(Number(result, row, 0) * kQuarterHourMs, CountsAt(result, row, 1));
  }
}

struct TDurations {
  std::vector<TReportData::THistogramBin> histogram;
  std::map<std::string, TDurationFigures> perHost;
};

// The durations: the median and 95th percentile of each host and the 99th of all (nearest rank:
// the smallest duration with at least p percent of the updates at or below it), then the
// histogram's bins up to that.
bool ReadDurations(const TPgConnection& db, const TWhere& where, const TLineColumns& columns,
                   TDurations& durations, std::string& sError) {
  const std::string sql =
      RowsOf(where, columns) +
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
  std::optional<TPgResult> result;
  if (!Run(db, sql, where, result, sError)) return false;
  std::optional<std::int64_t> p99;
  for (int row = 0; row < result->Rows(); ++row) {
    const std::optional<std::string> host = result->Value(row, 0);
    if (!host) {
      p99 = Number(*result, row, 2);
      continue;
    }
    durations.perHost[*host] = {Number(*result, row, 1), Number(*result, row, 2),
                                Number(*result, row, 3), Number(*result, row, 4)};
  }
  if (!p99) return true;
  durations.histogram = TReportData::HistogramBins(*p99);
  TWhere binned = where;
  const std::string width = binned.Param(std::to_string(durations.histogram.front().iToMs));
  const std::string last = binned.Param(std::to_string(durations.histogram.size() - 1));
  std::optional<TPgResult> bins;
  if (!Run(db,
           RowsOf(binned, columns) + "SELECT least(d / " + width + "::bigint, " + last +
               "::bigint), r = 0, count(*) FROM f GROUP BY 1, 2",
           binned, bins, sError)) {
    return false;
  }
  for (int row = 0; row < bins->Rows(); ++row) {
    TReportData::THistogramBin& bin =
        durations.histogram.at(static_cast<std::size_t>(Number(*bins, row, 0)));
    (Text(*bins, row, 1) == "t" ? bin.nPassed : bin.nNotPassed) += Number(*bins, row, 2);
  }
  return true;
}

std::string LatestFailuresSql(const TWhere& where, const TLineColumns& columns) {
  return RowsOf(where, columns) +
         "SELECT ms, host, port, coalesce(usb_serial, ''), error_code, failure_text FROM f "
         "WHERE r = 1 ORDER BY start_time DESC, id DESC LIMIT " +
         std::to_string(TReportData::kLatestFailures);
}

void AddLatestFailures(const TPgResult& result, TReportData& data) {
  for (int row = 0; row < result.Rows(); ++row) {
    data.AddLatestFailure({Number(result, row, 0), Text(result, row, 1), Text(result, row, 2),
                           Text(result, row, 3), NumberOrNull(result, row, 4),
                           Text(result, row, 5)});
  }
}

// Each logger's latest update: the last to start, of those that started at once the last stored.
// The rows are narrow (no jsonb), so that the sort of every row with a serial is short; the count
// of each logger's updates is a statement of its own (a parallel hash aggregate) instead of a
// window over that sort, which would need a second sort of every row.
std::string LatestTracesSql(const TWhere& where, const TLineColumns& columns) {
  return RowsOf(where, columns) +
         "SELECT DISTINCT ON (usb_serial COLLATE \"C\") usb_serial, ms, host, port, "
         "CASE WHEN has_image THEN coalesce(image_name, '') || ' ' || "
         "coalesce(image_version, '') ELSE '' END, "
         "CASE WHEN has_image THEN coalesce(image_sha256, '') ELSE '' END, r "
         "FROM f WHERE usb_serial <> '' "
         "ORDER BY usb_serial COLLATE \"C\", start_time DESC, id DESC";
}

// In the order of the latest updates (by the serial's bytes), so that the two go together row by
// row: a million loggers looked up in a hash table would cost the program more than a second.
std::string TraceCountsSql(const TWhere& where, const TLineColumns& columns) {
  return RowsOf(where, columns) +
         "SELECT usb_serial COLLATE \"C\", count(*) FROM f WHERE usb_serial <> '' GROUP BY 1 "
         "ORDER BY 1";
}

void AddTraces(const TPgResult& latest, const TPgResult& counts, TReportData& data) {
  int at = 0;  // the row of `counts` for the logger of the row of `latest`
  for (int row = 0; row < latest.Rows(); ++row) {
    const std::string serial = Text(latest, row, 0);
    while (at < counts.Rows() && Text(counts, at, 0) < serial) ++at;
    TTrace trace;
    trace.iStartMs = Number(latest, row, 1);
    trace.nUpdates =
        at < counts.Rows() && Text(counts, at, 0) == serial ? Number(counts, at, 1) : 0;
    trace.result = ResultOf(Number(latest, row, 6));
    data.AddTrace(serial, trace, Text(latest, row, 2), Text(latest, row, 3), Text(latest, row, 4),
                  Text(latest, row, 5));
  }
}

// The snapshot's name as pg_export_snapshot gives it ("00000003-0000001B-1"): SET TRANSACTION
// SNAPSHOT takes no parameter, so it goes into the statement, and only in this form.
bool IsSnapshotName(const std::string& sName) {
  return !sName.empty() && sName.size() < 64 && std::all_of(sName.begin(), sName.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == '-';
  });
}

// The work of one connection: its statements, in the snapshot of the report.
using TPlantWork = std::function<bool(const TPgConnection&, std::string&)>;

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

bool ReadPlantReport(const std::string& sUrl, const TPgConnection& db, TReportData& data,
                     std::string& sError) {
  TPlantSelection selection;
  selection.filter = data.Filter();
  const TWhere where = WhereOf(selection);
  // One snapshot for all statements, so that lines that arrive meanwhile count nowhere or
  // everywhere; the statements run at once, each on a connection of its own that takes the
  // snapshot of this one, so that the server works on them side by side (and each of them with
  // its parallel workers).
  const TPgResult begin = db.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  if (!begin.Ok()) {
    sError = begin.Error();
    return false;
  }
  const TPgResult snapshot = db.Exec("SELECT pg_export_snapshot()");
  if (!snapshot.Ok()) {
    sError = snapshot.Error();
    db.Exec("ROLLBACK");
    return false;
  }
  const std::string sSnapshot = Text(snapshot, 0, 0);
  const TLineColumns& columns = kLineColumns;

  std::optional<TPgResult> counts, images, quarterHours, failures, latest, traceCounts;
  TDurations durations;
  const std::vector<TPlantWork> works = {
      [&](const TPgConnection& c, std::string& e) {
        return Run(c, CountsSql(where, columns), where, counts, e);
      },
      [&](const TPgConnection& c, std::string& e) {
        return Run(c, ImagesSql(where, columns), where, images, e);
      },
      [&](const TPgConnection& c, std::string& e) {
        return Run(c, QuarterHoursSql(where, columns), where, quarterHours, e) &&
               Run(c, LatestFailuresSql(where, columns), where, failures, e);
      },
      [&](const TPgConnection& c, std::string& e) {
        return ReadDurations(c, where, columns, durations, e);
      },
      [&](const TPgConnection& c, std::string& e) {
        // The sort of every row with a serial: with the default 4 MB it goes to disk (a million
        // loggers: 1.4 s instead of 1.1 s). For this transaction only, and at most three times
        // (the statement and its two workers).
        std::optional<TPgResult> set;
        return Run(c, "SET LOCAL work_mem = '64MB'", TWhere(), set, e) &&
               Run(c, LatestTracesSql(where, columns), where, latest, e);
      },
      [&](const TPgConnection& c, std::string& e) {
        return Run(c, TraceCountsSql(where, columns), where, traceCounts, e);
      },
  };
  // The first work on this connection, the others each on one of its own in a thread; a work
  // whose connection cannot be made (the server's connections all taken) runs here afterwards.
  struct TDone {
    bool bRan = false;
    bool bOk = false;
    std::string sError;
  };
  std::vector<std::future<TDone>> others;
  for (std::size_t i = 1; i < works.size() && IsSnapshotName(sSnapshot); ++i) {
    others.push_back(std::async(std::launch::async, [&sUrl, &sSnapshot, &work = works[i]] {
      TDone done;
      std::string error;
      const std::optional<TPgConnection> own = TPgConnection::Connect(sUrl, error);
      if (!own || !own->Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY").Ok() ||
          !own->Exec("SET TRANSACTION SNAPSHOT '" + sSnapshot + "'").Ok()) {
        return done;
      }
      done.bRan = true;
      done.bOk = work(*own, done.sError);
      own->Exec(done.bOk ? "COMMIT" : "ROLLBACK");
      return done;
    }));
  }
  bool read = works[0](db, sError);
  for (std::size_t i = 1; i < works.size(); ++i) {
    TDone done = i - 1 < others.size() ? others[i - 1].get() : TDone{};
    if (!done.bRan) {
      // Here, after the others: its statements see the same snapshot, this connection's own.
      std::string error;
      done.bOk = read && works[i](db, error);
      done.sError = error;
    }
    if (read && !done.bOk) {
      read = false;
      sError = done.sError;
    }
  }
  db.Exec(read ? "COMMIT" : "ROLLBACK");
  if (!read) return false;
  AddCounts(*counts, data);
  AddImages(*images, data);
  AddQuarterHours(*quarterHours, data);
  data.SetDurations(std::move(durations.histogram),
                    {durations.perHost.begin(), durations.perHost.end()});
  AddLatestFailures(*failures, data);
  AddTraces(*latest, *traceCounts, data);
  data.Finish();
  return true;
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
