// The production report from the station window: the page that travik-record report makes, of
// the updates of the window's shift or of the whole record file, made in a worker thread so that a
// record of years does not hold the window.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "report/uRecordReader.h"

enum class TReportScope { kShift, kWholeRecord };

// The record lines of one window's shift: those that its updates wrote. Each starts after the
// window did, on this host, on a port that the window updated; the record may be a file that other
// stations and programs write too (a network share, the desktop program on the same PC).
struct TShiftLines {
  std::int64_t iSinceMs = 0;  // UTC, milliseconds since 1970: the window's start
  std::string sHost;
  std::set<std::string, std::less<>> ports;

  bool Takes(const TRecordLine& line) const;
};

struct TStationReportRequest {
  std::string sRecordPath;  // UTF-8, as the report's reader takes it
  std::string sPagePath;    // the page to write, there already and empty (a temporary file)
  std::string sChartJsPath;
  std::optional<TShiftLines> shift;  // empty: the whole record
  std::string sScopeText;            // the page's line of filters
};

struct TStationReportResult {
  bool bWritten = false;
  std::string sError;  // why it was not written
  std::int64_t nUpdates = 0;
  std::uint64_t nBadLines = 0;
};

// Reads the record and writes the page; on failure the page's file is removed.
TStationReportResult WriteStationReport(const TStationReportRequest& request);

// The Chart.js that the page carries: beside the program on Windows (the installer puts it there,
// as for travik-record.exe), else Debian's libjs-chart.js. Needs the QCoreApplication.
std::string StationChartJsPath();

// Makes one report at a time in a worker thread and says in the thread it lives in when the page
// is written or why not.
class TStationReportMaker final : public QObject {
  Q_OBJECT

 public:
  explicit TStationReportMaker(QObject* parent = nullptr);
  // Waits for a report being made: reading stops only at the record's end.
  ~TStationReportMaker() override;
  TStationReportMaker(const TStationReportMaker&) = delete;
  TStationReportMaker& operator=(const TStationReportMaker&) = delete;

  // False, and nothing started, while a report is made.
  bool Start(TStationReportRequest request);
  bool Busy() const { return FThread != nullptr; }

 signals:
  void Made(const TStationReportResult& result, const QString& sPagePath);

 private:
  void OnFinished();

  std::unique_ptr<QThread> FThread;
  TStationReportRequest FRequest;
  TStationReportResult FResult;
};
