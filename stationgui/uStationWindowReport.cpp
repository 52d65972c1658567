#include "stationgui/uStationWindowReport.h"

#include <QCoreApplication>
#include <QDir>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "report/uRecordCommands.h"
#include "report/uRecordTime.h"
#include "report/uReportData.h"
#include "report/uReportPage.h"

namespace {

std::filesystem::path PathOf(const std::string& sUtf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(sUtf8.data()), sUtf8.size()));
}

TStationReportResult Failed(const std::string& sWhy) {
  TStationReportResult result;
  result.sError = sWhy;
  return result;
}

}  // namespace

bool TShiftLines::Takes(const TRecordLine& line) const {
  return line.iStartMs >= iSinceMs && line.sHost == sHost && ports.contains(line.sPort);
}

namespace {

TStationReportResult WritePage(const TStationReportRequest& request) {
  TReportPageInfo info;
  {
    std::ifstream in(PathOf(request.sChartJsPath), std::ios::binary);
    if (in) {
      info.sChartJs.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (info.sChartJs.empty()) {
      return Failed("the charts' script " + request.sChartJsPath + " cannot be read");
    }
  }
  TReportData data;
  TReadSummary summary;
  std::string error;
  const auto take = [&](const TRecordLine& line) {
    if (!request.shift || request.shift->Takes(line)) data.Add(line);
  };
  if (!ReadRecordFiles({request.sRecordPath}, take, summary, error)) return Failed(error);
  data.Finish();
  info.sGenerated = LocalTimeTextNow();
  info.sFilterText = request.sScopeText;
  std::ofstream out(PathOf(request.sPagePath), std::ios::binary | std::ios::trunc);
  if (out) {
    WriteReportPage(out, data, summary, info);
    out.flush();
  }
  if (!out) return Failed(request.sPagePath + ": cannot be written");
  TStationReportResult result;
  result.bWritten = true;
  result.nUpdates = data.Totals().Updates();
  result.nBadLines = summary.nBadLines;
  return result;
}

}  // namespace

TStationReportResult WriteStationReport(const TStationReportRequest& request) {
  TStationReportResult result = WritePage(request);
  if (!result.bWritten) {
    // No page, neither an empty one nor one cut short; whatever else is there stays.
    const std::filesystem::path page = PathOf(request.sPagePath);
    std::error_code ignored;
    if (std::filesystem::is_regular_file(page, ignored)) std::filesystem::remove(page, ignored);
  }
  return result;
}

std::string StationChartJsPath() {
#ifdef _WIN32
  return QDir(QCoreApplication::applicationDirPath())
      .filePath(QStringLiteral("chart.min.js"))
      .toStdString();
#else
  return DefaultChartJsPath();
#endif
}

TStationReportMaker::TStationReportMaker(QObject* parent) : QObject(parent) {}

TStationReportMaker::~TStationReportMaker() {
  if (FThread) FThread->wait();
}

bool TStationReportMaker::Start(TStationReportRequest request) {
  if (Busy()) return false;
  FRequest = std::move(request);
  FResult = {};
  // The worker touches only FRequest and FResult, which nothing else touches until it finished.
  FThread.reset(QThread::create([this] { FResult = WriteStationReport(FRequest); }));
  connect(FThread.get(), &QThread::finished, this, &TStationReportMaker::OnFinished);
  FThread->start();
  return true;
}

void TStationReportMaker::OnFinished() {
  // finished comes from the worker just before its thread ends.
  FThread->wait();
  FThread.reset();
  emit Made(FResult, QString::fromStdString(FRequest.sPagePath));
}
