// The station window's report without the window: which record lines belong to a shift, the page
// written of them or of the whole record, and the failures that the window tells in a box.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "stationgui/uStationWindowReport.h"
#include "tests/report/PageTables.h"
#include "tests/report/RecordLines.h"
#include "tests/support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The shift began at 2027-01-04 07:00:00 UTC on bench-7, updating two ports.
constexpr const char* kShiftStart = "2027-01-04T07:00:00.000Z";
const std::int64_t kShiftStartMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(
        (std::chrono::sys_days{std::chrono::year{2027} / 1 / 4} + 7h).time_since_epoch())
        .count();

TShiftLines Shift() {
  return TShiftLines{kShiftStartMs, "bench-7", {"/dev/ttyUSB0", "rfc2217://bench-7:4001"}};
}

struct TLineCase {
  const char* sSerial;  // names the line in the page's traceability table
  std::int64_t iAfterStartMs;
  const char* sHost;
  const char* sPort;
  bool bShift;  // one of the shift's lines
};

// Lines of the shift and lines that only look like them.
const TLineCase kLines[] = {
    {"S-SHIFT-USB", 60'000, "bench-7", "/dev/ttyUSB0", true},
    {"S-SHIFT-NET", 120'000, "bench-7", "rfc2217://bench-7:4001", true},
    {"S-AT-START", 0, "bench-7", "/dev/ttyUSB0", true},
    {"S-BEFORE", -1, "bench-7", "/dev/ttyUSB0", false},
    {"S-YESTERDAY", -86'400'000, "bench-7", "/dev/ttyUSB0", false},
    {"S-OTHER-HOST", 60'000, "bench-8", "/dev/ttyUSB0", false},
    {"S-OTHER-PORT", 60'000, "bench-7", "/dev/ttyUSB1", false},
    {"S-PORT-PREFIX", 60'000, "bench-7", "/dev/ttyUSB", false},
};

class StationReport : public ::testing::Test {
 protected:
  fs::path Path(const char* name) const { return FDir.Path() / name; }

  fs::path WriteRecord() {
    std::string text;
    for (const TLineCase& line : kLines) {
      TLineFields fields;
      fields.sStartUtc = UtcPlus(kShiftStart, line.iAfterStartMs);
      fields.iDurationMs = 30'000;
      fields.sHost = line.sHost;
      fields.sPort = line.sPort;
      fields.sSerial = line.sSerial;
      text += RecordLine(fields);
    }
    const fs::path path = Path("updates.jsonl");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  TStationReportRequest Request(const fs::path& record) {
    TStationReportRequest request;
    request.sRecordPath = record.string();
    request.sPagePath = Path("page.html").string();
    request.sChartJsPath = StationChartJsPath();
    return request;
  }

  static std::map<std::string, TTableRows> Tables(const fs::path& page) {
    return PageTables(ReadFileText(page));
  }
  static std::set<std::string> Serials(const std::map<std::string, TTableRows>& tables) {
    std::set<std::string> serials;
    const TTableRows& rows = tables.at("t-trace");
    for (std::size_t i = 1; i < rows.size(); ++i) serials.insert(rows[i].at(0));
    return serials;
  }

  TTempDir FDir;
};

TEST_F(StationReport, ShiftTakesTheLinesOfItsHostAndPortsSinceItsStart) {
  for (const bool shift : {true, false}) {
    SCOPED_TRACE(shift ? "shift" : "whole record");
    TStationReportRequest request = Request(WriteRecord());
    if (shift) request.shift = Shift();
    request.sScopeText = "the updates of the station window on bench-7";
    const TStationReportResult result = WriteStationReport(request);
    ASSERT_TRUE(result.bWritten) << result.sError;
    std::set<std::string> expected;
    for (const TLineCase& line : kLines) {
      if (line.bShift || !shift) expected.insert(line.sSerial);
    }
    const auto tables = Tables(request.sPagePath);
    EXPECT_EQ(Serials(tables), expected);
    EXPECT_EQ(result.nUpdates, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(tables.at("t-totals").at(1),
              (std::vector<std::string>{"updates", std::to_string(expected.size())}));
    EXPECT_NE(ReadFileText(request.sPagePath).find(request.sScopeText), std::string::npos);
  }
}

TEST_F(StationReport, FailuresSayWhyAndLeaveNoPage) {
  WriteRecord();
  fs::create_directories(Path("folder"));
  std::ofstream(Path("a-file")) << "x";
  struct TCase {
    const char* sName;
    fs::path record;
    fs::path page;
    std::string sChartJs;
    const char* sWhy;
  };
  const TCase cases[] = {
      {"no record file", Path("missing.jsonl"), Path("page.html"), StationChartJsPath(),
       "missing.jsonl: cannot be opened"},
      {"page in a folder that is a file", Path("updates.jsonl"), Path("a-file") / "page.html",
       StationChartJsPath(), "page.html: cannot be written"},
      {"page is a folder", Path("updates.jsonl"), Path("folder"), StationChartJsPath(),
       "cannot be written"},
      {"no Chart.js", Path("updates.jsonl"), Path("page.html"), Path("chart.min.js").string(),
       "chart.min.js cannot be read"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sName);
    TStationReportRequest request = Request(c.record);
    request.sPagePath = c.page.string();
    request.sChartJsPath = c.sChartJs;
    request.shift = Shift();
    // The window makes the page's file before: a temporary file of its own.
    std::ofstream{c.page};
    const TStationReportResult result = WriteStationReport(request);
    EXPECT_FALSE(result.bWritten);
    EXPECT_NE(result.sError.find(c.sWhy), std::string::npos) << result.sError;
    EXPECT_FALSE(fs::is_regular_file(c.page));
    EXPECT_TRUE(fs::is_directory(Path("folder")));
  }
}

}  // namespace
