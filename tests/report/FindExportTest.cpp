// travik-record find and export on a generated record: the updates of one logger, image or job
// newest first, as a table and as the record's own lines; the CSV as a spreadsheet reads it, with
// the filters and the formula guard.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "record/uJsonLine.h"
#include "report/uRecordCommands.h"
#include "tests/report/RecordLines.h"
#include "tests/support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kOtherSha =
    "7f3c0e1d9b2a4c6e8f0a1b2c3d4e5f60718293a4b5c6d7e8f9012345678abcde";

// Four updates of two loggers with two images; the lines are not in time order.
std::vector<TLineFields> Lines() {
  std::vector<TLineFields> lines(4);
  lines[0].sStartUtc = "2027-01-04T09:00:00.000Z";
  lines[0].sSerial = "S1";
  lines[1].sStartUtc = "2027-01-04T07:00:00.000Z";
  lines[1].sSerial = "S1";
  lines[1].iErrorCode = 44;
  lines[2].sStartUtc = "2027-01-05T08:00:00.000Z";
  lines[2].sSerial = "S2";
  lines[2].sImageSha256 = kOtherSha;
  lines[2].sImageVersion = "1.07";
  lines[2].sJob = "Line 3";
  lines[2].sHost = "line-b";
  lines[3].sStartUtc = "2027-01-05T09:00:00.000Z";
  lines[3].sSerial = "S1";
  lines[3].sImageSha256 = kOtherSha;
  lines[3].sImageVersion = "1.07";
  lines[3].sJob = "Line 3";
  return lines;
}

// RFC 4180: fields separated by commas, quoted fields with doubled quotes, rows ended by CR LF.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.emplace_back(1);
      ++i;
    } else {
      EXPECT_NE(c, '\n') << "a bare LF outside quotes";
      rows.back().back() += c;
    }
  }
  EXPECT_EQ(rows.back(), std::vector<std::string>(1)) << "the last row ends with CR LF";
  rows.pop_back();
  return rows;
}

class FindExport : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    std::string text;
    for (const TLineFields& fields : Lines()) text += RecordLine(fields);
    FsFile = (FDir.Path() / "updates.jsonl").string();
    std::ofstream(FsFile, std::ios::binary) << text;
  }

  std::string Find(std::vector<std::string> args) {
    args.insert(args.begin(), FsFile);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunFind(args, out, err), 0) << err.str();
    return out.str();
  }

  std::vector<std::vector<std::string>> Export(std::vector<std::string> args) {
    const fs::path csv = FDir.Path() / "updates.csv";
    args.insert(args.begin(), FsFile);
    args.insert(args.end(), {"-o", csv.string()});
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunExport(args, out, err), 0) << err.str();
    return ParseCsv(ReadFileText(csv));
  }

  TTempDir FDir;
  std::string FsFile;
};

// The first cell of each row of a table after its head.
std::vector<std::string> FirstColumn(const std::string& table) {
  std::vector<std::string> starts;
  const std::vector<std::string> lines = SplitLines(table);
  for (std::size_t i = 1; i < lines.size(); ++i) starts.push_back(lines[i].substr(0, 19));
  return starts;
}

}  // namespace

TEST_F(FindExport, FindListsTheMatchingUpdatesNewestFirst) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"--serial", "S1"}, {"2027-01-05 09:00:00", "2027-01-04 09:00:00", "2027-01-04 07:00:00"}},
      {{"--serial", "S2"}, {"2027-01-05 08:00:00"}},
      {{"--image", "7F3C0E"}, {"2027-01-05 09:00:00", "2027-01-05 08:00:00"}},
      {{"--image", "2a02"}, {"2027-01-04 09:00:00", "2027-01-04 07:00:00"}},
      {{"--job", "Line 3"}, {"2027-01-05 09:00:00", "2027-01-05 08:00:00"}}};
  for (const auto& [args, starts] : cases) {
    const std::string table = Find(args);
    EXPECT_EQ(table.rfind("start ", 0), 0u) << table;
    EXPECT_EQ(FirstColumn(table), starts) << args.back();
  }
  EXPECT_EQ(Find({"--serial", "nobody"}), "no update found\n");
  const std::string table = Find({"--serial", "S1"});
  EXPECT_NE(table.find("failed  44"), std::string::npos) << table;
  EXPECT_NE(table.find("Travik 1.07  7f3c0e1d9b2a"), std::string::npos) << table;
}

TEST_F(FindExport, FindJsonGivesTheRecordLinesThemselves) {
  const std::vector<std::string> lines = SplitLines(Find({"--serial", "S1", "--json"}));
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::string> starts;
  const std::string record = ReadFileText(FsFile);
  for (const std::string& line : lines) {
    EXPECT_NE(record.find(line + "\n"), std::string::npos) << line;
    starts.push_back(*JsonString(*ParseJsonLine(line), "start"));
  }
  EXPECT_EQ(starts,
            (std::vector<std::string>{"2027-01-05T09:00:00.000Z", "2027-01-04T09:00:00.000Z",
                                      "2027-01-04T07:00:00.000Z"}));
}

TEST_F(FindExport, FindTableShowsNoControlCharacters) {
  TLineFields fields;
  fields.sSerial = "S9";
  fields.sPort = "/dev/tty\x1b]0;owned\x07";
  fields.sText = "\x1b[2Jcleared";
  std::ofstream(FsFile, std::ios::binary | std::ios::app) << RecordLine(fields);
  const std::string table = Find({"--serial", "S9"});
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  EXPECT_NE(table.find("/dev/tty?]0;owned?"), std::string::npos) << table;
}

TEST_F(FindExport, ExportHasOneRowPerUpdateInTheOrderRead) {
  const auto rows = Export({});
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::string>& head = rows[0];
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
  };
  for (const auto& row : rows) EXPECT_EQ(row.size(), head.size());
  EXPECT_EQ(rows[1][column("start_utc")], "2027-01-04T09:00:00.000Z");
  EXPECT_EQ(rows[2][column("result")], "failed");
  EXPECT_EQ(rows[2][column("error_code")], "44");
  EXPECT_EQ(rows[2][column("duration_ms")], "150000");
  EXPECT_EQ(rows[3][column("image_sha256")], kOtherSha);
  EXPECT_EQ(rows[3][column("job_name")], "Line 3");
  EXPECT_EQ(rows[3][column("host")], "line-b");
  EXPECT_EQ(rows[4][column("usb_serial")], "S1");
}

TEST_F(FindExport, ExportTakesTheFilters) {
  const std::vector<std::pair<std::vector<std::string>, std::size_t>> cases = {
      {{"--since", "2027-01-05"}, 2},
      {{"--until", "2027-01-04"}, 2},
      {{"--host", "line-b"}, 1},
      {{"--job", "Line 3"}, 2},
      {{"--job", "Line 3", "--host", "line-a"}, 1}};
  for (const auto& [args, updates] : cases) {
    EXPECT_EQ(Export(args).size(), updates + 1) << args.front();
  }
}

TEST_F(FindExport, ExportGuardsFormulasAndKeepsEveryText) {
  TLineFields fields;
  fields.sHost = "=HYPERLINK(\"http://x\",\"click\")";
  fields.sPort = "+1";
  fields.sSerial = "-2";
  fields.sText = "@SUM(A1:A9)\nsecond line, with a comma";
  fields.sJob = "\tjob";
  fields.sImageFile = "\r/srv/image.txt";
  fields.iErrorCode = 44;
  std::ofstream(FsFile, std::ios::binary | std::ios::trunc) << RecordLine(fields);
  const auto rows = Export({});
  ASSERT_EQ(rows.size(), 2u);
  const auto column = [&](const std::string& name) {
    return rows[1][static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), name) -
                                            rows[0].begin())];
  };
  EXPECT_EQ(column("host"), "'=HYPERLINK(\"http://x\",\"click\")");
  EXPECT_EQ(column("port"), "'+1");
  EXPECT_EQ(column("usb_serial"), "'-2");
  EXPECT_EQ(column("text"), "'@SUM(A1:A9)\nsecond line, with a comma");
  EXPECT_EQ(column("job_name"), "'\tjob");
  EXPECT_EQ(column("image_file"), "'\r/srv/image.txt");
  EXPECT_EQ(column("slot"), "'+1");
}
