// The record's reports from the plant database (table travik_update) instead of record files. The
// report's figures are grouped in SQL on the server, which sends only the groups (a million rows
// become a few thousand numbers and the loggers' latest updates); find and export read the lines
// themselves, a batch at a time through a cursor. The filters are WHERE clauses on the table's
// columns with their values bound as parameters; no text of a record or of the command line ever
// becomes part of a statement.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plant/uPg.h"
#include "report/uReportData.h"

// Which rows: the report's filters, or one of find's criteria, or both.
struct TPlantSelection {
  TRecordFilter filter;
  std::optional<std::string> sSerial;
  std::optional<std::string> sImagePrefix;  // lower-case hex digits
  std::optional<std::string> sJob;
};

// The report's figures of the rows that `data`'s filter takes, into `data` (Finish called), all
// from one snapshot of the table: the statements run at once on `db` and on further connections
// to `sUrl` (the URL that `db` was made from). False with the server's words in `sError` when a
// statement fails.
bool ReadPlantReport(const std::string& sUrl, const TPgConnection& db, TReportData& data,
                     std::string& sError);

enum class TPlantOrder { kNewestFirst, kStartOrder };

// The record lines of the selected rows in `order`, each handed to `take` (as jsonb gives the line
// back: the same members and values, in jsonb's order of members).
bool ReadPlantLines(const TPgConnection& db, const TPlantSelection& selection, TPlantOrder order,
                    const std::function<void(std::string_view)>& take, std::string& sError);

// The first instant (UTC, ms since 1970) that falls on the local day `iDay` or later, in the
// zone of this PC, as TLocalClock tells local days.
std::int64_t FirstMsOfLocalDay(std::int64_t iDay);
