// The production report of generated records with known answers, read back from the page's
// tables; several files as one; the filters; an empty record, one of failures only; bad lines;
// hostile texts in every field; the commands' usage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "record/uJsonLine.h"
#include "report/uRecordCommands.h"
#include "report/uReportPage.h"
#include "tests/report/PageTables.h"
#include "tests/report/RecordLines.h"
#include "tests/support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

// The record with known answers (local times in Berlin, UTC+01:00 in January):
//  1 01-04 08:00 line-a 1-1.1 passed                 150 s  S1  job "Line 3"
//  2 01-04 08:10 line-a 1-1.1 passed after 1 repeat  160 s  S2  job "Line 3"
//  3 01-04 08:20 line-a 1-1.2 failed 44, 2 repeats    90 s  S3
//  4 01-05 00:30 line-a 1-1.2 failed 44               80 s  S3  (23:30 UTC the day before)
//  5 01-05 09:00 line-b ttyUSB0 passed               140 s  S3
//  6 01-05 09:30 line-b ttyUSB0 failed 42             30 s  S4
//  7 01-05 10:00 line-b ttyUSB0 cancelled             10 s  S5
//  8 01-05 10:30 line-b rfc2217 passed, no USB       145 s
std::vector<TLineFields> KnownRecord() {
  // All eight start from the defaults of TLineFields, so what is not set here, such as image
  // version 1.06 and its SHA-256, is the same in each. The tests' expected figures are worked out
  // from these lines by hand: changing one line changes totals, days, slots and durations alike.
  std::vector<TLineFields> lines(8);
  const auto set = [&](std::size_t i, const char* start, std::int64_t ms, const char* host,
                       const char* port, std::optional<std::string> serial,
                       std::optional<std::string> path, std::optional<int> code, int repeats) {
    // `i` counts from 0, while the table above counts the updates from 1. An empty `code` means
    // passed, an empty `serial` together with an empty `path` an update without USB.
    TLineFields& line = lines[i];
    line.sStartUtc = start;
    line.iDurationMs = ms;
    line.sHost = host;
    line.sPort = port;
    line.sSerial = std::move(serial);
    line.sUsbPath = std::move(path);
    line.iErrorCode = code;
    line.iRepeats = repeats;
  };
  set(0, "2027-01-04T07:00:00.000Z", 150'000, "line-a", "/dev/ttyUSB0", "S1", "1-1.1", {}, 0);
  set(1, "2027-01-04T07:10:00.000Z", 160'000, "line-a", "/dev/ttyUSB0", "S2", "1-1.1", {}, 1);
  set(2, "2027-01-04T07:20:00.000Z", 90'000, "line-a", "/dev/ttyUSB1", "S3", "1-1.2", 44, 2);
  set(3, "2027-01-04T23:30:00.000Z", 80'000, "line-a", "/dev/ttyUSB1", "S3", "1-1.2", 44, 0);
  set(4, "2027-01-05T08:00:00.000Z", 140'000, "line-b", "/dev/ttyUSB0", "S3", {}, {}, 0);
  set(5, "2027-01-05T08:30:00.000Z", 30'000, "line-b", "/dev/ttyUSB0", "S4", {}, 42, 0);
  set(6, "2027-01-05T09:00:00.000Z", 10'000, "line-b", "/dev/ttyUSB0", "S5", {}, 20, 0);
  set(7, "2027-01-05T09:30:00.000Z", 145'000, "line-b", "rfc2217://line-b:4001", {}, {}, {}, 0);
  // The other six keep no job and come out under "(no job)".
  lines[0].sJob = lines[1].sJob = "Line 3";
  lines[2].bImage = false;  // failed before programming began
  return lines;
}

// Runs the report command in this process on files written to a temporary directory and reads the
// finished page back. A test usually goes Write, then Tables or Page, then looks up single rows
// with Total and RowOf.
class Report : public ::testing::Test {
 protected:
  // Local days in a zone an hour east of UTC: an update at 23:30 UTC belongs to the next day.
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the changed TZ before a test converts a time.
    tzset();
  }

  fs::path Write(const std::string& name, const std::vector<TLineFields>& fieldSets,
                 const std::string& extra = {}) {
    std::string text;
    for (const TLineFields& fields : fieldSets) text += RecordLine(fields);
    return WriteText(name, text + extra);
  }
  fs::path WriteText(const std::string& name, const std::string& text) {
    const fs::path path = FDir.Path() / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a report reads it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The page of `args` (files and options); fails the test unless it was written.
  std::string Page(std::vector<std::string> args) {
    // The same path for each call. Callers get the page as a string, so a test can make several
    // pages one after another, as the filter test does in its loop.
    const fs::path page = FDir.Path() / "report.html";
    args.insert(args.end(), {"-o", page.string()});
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunReport(args, out, err);
    EXPECT_EQ(status, 0) << err.str();
    return ReadFileText(page);
  }
  std::map<std::string, TTableRows> Tables(std::vector<std::string> args) {
    return PageTables(Page(std::move(args)));
  }

  // Holds the record files and the page of one test; googletest makes a new fixture object, and so
  // a new FDir, for each test.
  TTempDir FDir;
};

// The value of a row of the totals.
std::string Total(const std::map<std::string, TTableRows>& tables, const std::string& figure) {
  // A figure that is missing gives a text no expected value equals, so the check fails and names
  // the row. A missing table throws from at() instead, which googletest reports as a failure too.
  for (const auto& row : tables.at("t-totals")) {
    if (row.at(0) == figure) return row.at(1);
  }
  return "(no row " + figure + ")";
}

// The row of `table` whose first cell is `key`.
std::vector<std::string> RowOf(const std::map<std::string, TTableRows>& tables,
                               const std::string& table, const std::string& key) {
  // Returns the first match. A missing key gives a row of one cell that names it: comparing it
  // with a whole row fails readably, and asking it for a later cell with at() throws.
  for (const auto& row : tables.at(table)) {
    if (!row.empty() && row[0] == key) return row;
  }
  return {"(no row " + key + ")"};
}

using TRow = std::vector<std::string>;

}  // namespace

// Checks each table of the page against figures worked out from the eight known updates. Two rules
// run through them: a cancelled update counts as an update but not in a yield, and a pass after a
// repeat counts in the yield but not in the first-pass yield.
TEST_F(Report, KnownRecordGivesItsFiguresInThePageTables) {
  const auto tables = Tables({Write("known.jsonl", KnownRecord()).string()});

  // First-pass are updates 1, 5 and 8; update 2 needed a repeat. The serials are S1 to S5, with S3
  // counted once for its three updates. The last update starts at 10:30:00 local time and takes
  // 145 s, so it ends at 10:32:25.
  const std::vector<std::pair<std::string, std::string>> totals = {
      {"updates", "8"},
      {"passed", "4"},
      {"failed", "3"},
      {"cancelled", "1"},
      {"yield", "57.1 %"},             // 4 of 7 that came to a verdict
      {"first-pass yield", "42.9 %"},  // 3 of 7
      {"loggers (USB serials)", "5"},
      {"updates without a USB serial", "1"},
      {"stations", "2"},
      {"first update", "2027-01-04 08:00:00"},
      {"last update ended", "2027-01-05 10:32:25"}};
  for (const auto& [figure, value] : totals) EXPECT_EQ(Total(tables, figure), value) << figure;

  // Day, updates, passed, failed, cancelled, yield, first-pass yield.
  EXPECT_EQ(
      tables.at("t-day"),
      (TTableRows{{"day", "updates", "passed", "failed", "cancelled", "yield", "first-pass yield"},
                  {"2027-01-04", "3", "2", "1", "0", "66.7 %", "33.3 %"},
                  {"2027-01-05", "5", "2", "2", "1", "50.0 %", "50.0 %"}}));
  // The head and 24 hours: hours without an update have a row as well.
  EXPECT_EQ(tables.at("t-hour").size(), 25u);
  // Update 4, started 23:30 UTC, falls in the local hour after midnight.
  EXPECT_EQ(RowOf(tables, "t-hour", "00:00"),
            (TRow{"00:00", "1", "0", "1", "0", "0.0 %", "0.0 %"}));
  EXPECT_EQ(RowOf(tables, "t-hour", "08:00"),
            (TRow{"08:00", "3", "2", "1", "0", "66.7 %", "33.3 %"}));
  // One passed and one cancelled: the yield is 1 of 1, not 1 of 2.
  EXPECT_EQ(RowOf(tables, "t-hour", "10:00"),
            (TRow{"10:00", "2", "1", "0", "1", "100.0 %", "100.0 %"}));
  // Without a verdict there is nothing to divide by, so a dash stands where 0.0 % would claim
  // failures.
  EXPECT_EQ(RowOf(tables, "t-hour", "12:00"), (TRow{"12:00", "0", "0", "0", "0", "–", "–"}));

  // Two of four passed, but update 2 after a repeat, so the first-pass yield is 1 of 4.
  EXPECT_EQ(RowOf(tables, "t-host", "line-a"),
            (TRow{"line-a", "4", "2", "2", "0", "50.0 %", "25.0 %"}));
  // Two of the three with a verdict passed. The slots below are measured against this 66.7 %:
  // ttyUSB0 has 1 of 2, which is 50.0 % or 16.7 points less, and the rfc2217 port has 1 of 1, or
  // 33.3 points more.
  EXPECT_EQ(RowOf(tables, "t-host", "line-b"),
            (TRow{"line-b", "4", "2", "1", "1", "66.7 %", "66.7 %"}));
  // The slot furthest below its station first; the USB path where the line has it.
  EXPECT_EQ(
      tables.at("t-slot"),
      (TTableRows{{"station", "slot", "updates", "passed", "failed", "yield", "vs station, points"},
                  {"line-a", "1-1.2", "2", "0", "2", "0.0 %", "-50.0"},
                  {"line-b", "/dev/ttyUSB0", "3", "1", "1", "50.0 %", "-16.7"},
                  {"line-b", "rfc2217://line-b:4001", "1", "1", "0", "100.0 %", "+33.3"},
                  {"line-a", "1-1.1", "2", "2", "0", "100.0 %", "+50.0"}}));

  // The most frequent code comes first, and the cumulative share adds up downwards: 2 of 3, then 3
  // of 3. Code 20 is missing because a cancelled update is no failure.
  EXPECT_EQ(tables.at("t-code"),
            (TTableRows{{"code", "failures", "share", "cumulative", "operator's text"},
                        {"44", "2", "66.7 %", "66.7 %", "Repeat because programming error!"},
                        {"42", "1", "33.3 %", "100.0 %", "Aborted because last line is wrong !"}}));
  // Six updates ran without a repeat: 3 passed, 2 failed, 1 was cancelled, so 3 of 5 gives 60.0 %.
  // The row for one repeat shows both yields apart: it passed, but not at the first attempt.
  EXPECT_EQ(tables.at("t-repeats"), (TTableRows{{"repeats", "updates", "passed", "failed",
                                                 "cancelled", "yield", "first-pass yield"},
                                                {"0", "6", "3", "2", "1", "60.0 %", "60.0 %"},
                                                {"1", "1", "1", "0", "0", "100.0 %", "0.0 %"},
                                                {"2", "1", "0", "1", "0", "0.0 %", "0.0 %"}}));
  EXPECT_EQ(RowOf(tables, "t-job", "Line 3"),
            (TRow{"Line 3", "2", "2", "0", "0", "100.0 %", "50.0 %"}));
  // Updates 3 to 8: 2 passed, 3 failed and 1 was cancelled, so the yield is 2 of 5.
  EXPECT_EQ(RowOf(tables, "t-job", "(no job)"),
            (TRow{"(no job)", "6", "2", "3", "1", "40.0 %", "40.0 %"}));
  // Programming never began in line 3: seven updates had the image.
  EXPECT_EQ(tables.at("t-image").at(1), (TRow{"Travik", "1.06", "2a0294061db7", "built-in", "7",
                                              "4", "2", "1", "66.7 %", "50.0 %"}));

  // Nearest rank: line-a 80 90 150 160 s, line-b 10 30 140 145 s.
  EXPECT_EQ(RowOf(tables, "t-duration-host", "line-a"),
            (TRow{"line-a", "4", "90.0", "160.0", "160.0"}));
  // Of four sorted values the nearest-rank median is the second, here 30 s, with no averaging of
  // 30 and 140. A percentile above 75 already falls on the fourth, which is why the last two
  // columns agree.
  EXPECT_EQ(RowOf(tables, "t-duration-host", "line-b"),
            (TRow{"line-b", "4", "30.0", "145.0", "145.0"}));
  // Each bin has two counts. Together they must come to all eight updates, the cancelled one
  // included, so none is dropped or counted twice at a bin's edge.
  std::int64_t binned = 0;
  for (std::size_t i = 1; i < tables.at("t-duration").size(); ++i) {
    binned += std::stoll(tables.at("t-duration")[i][1]) + std::stoll(tables.at("t-duration")[i][2]);
  }
  EXPECT_EQ(binned, 8);

  // Newest first by local start time. The cancelled update of S5 is later than all three but does
  // not belong here.
  EXPECT_EQ(tables.at("t-latest"),
            (TTableRows{{"time", "station", "port", "serial", "code", "operator's text"},
                        {"2027-01-05 09:30:00", "line-b", "/dev/ttyUSB0", "S4", "42",
                         "Aborted because last line is wrong !"},
                        {"2027-01-05 00:30:00", "line-a", "/dev/ttyUSB1", "S3", "44",
                         "Repeat because programming error!"},
                        {"2027-01-04 08:20:00", "line-a", "/dev/ttyUSB1", "S3", "44",
                         "Repeat because programming error!"}}));
  // The logger that failed twice passed at last, on the other station.
  EXPECT_EQ(RowOf(tables, "t-trace", "S3"),
            (TRow{"S3", "2027-01-05 09:00:00", "line-b", "/dev/ttyUSB0", "Travik 1.06",
                  "2a0294061db7", "passed", "3"}));
  // A serial's row shows its latest update however it ended, a cancelled one too.
  EXPECT_EQ(RowOf(tables, "t-trace", "S5").at(6), "cancelled");
  // The head and S1 to S5; update 8 has no serial and so no row.
  EXPECT_EQ(tables.at("t-trace").size(), 6u);
}

// Splitting a record by station must not change any table.
TEST_F(Report, SeveralFilesAreReadAsOne) {
  const std::vector<TLineFields> all = KnownRecord();
  // One file per station, as collected from the stations' PCs, in no particular order.
  std::vector<TLineFields> a;
  std::vector<TLineFields> b;
  // The conditional picks the vector itself, so each line goes to one of the two and keeps its
  // order there.
  for (const TLineFields& line : all) (line.sHost == "line-a" ? a : b).push_back(line);
  const auto one = Tables({Write("all.jsonl", all).string()});
  const auto several =
      Tables({Write("line-b.jsonl", b).string(), Write("line-a.jsonl", a).string()});
  // The loop goes over the tables of the single file, and at() throws if one is missing from the
  // other page. The comparison of sizes after it finds a table that is only in the other.
  for (const auto& [id, rows] : one) EXPECT_EQ(several.at(id), rows) << id;
  EXPECT_EQ(one.size(), several.size());
}

// Both --since and --until include the day they name, --host compares the whole name ("line" finds
// nothing), and several filters must all hold.
TEST_F(Report, FiltersTakeLocalDaysHostsAndJobs) {
  const std::string file = Write("known.jsonl", KnownRecord()).string();
  // Until the 4th gives 3, not 4: update 4 began on the 4th in UTC but on the 5th in local time.
  // It is also the one update of line-a that is left from the 5th on.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--since", "2027-01-05"}, "5"},
      {{"--until", "2027-01-04"}, "3"},
      {{"--since", "2027-01-04", "--until", "2027-01-04"}, "3"},
      {{"--since", "2027-01-06"}, "0"},
      {{"--host", "line-b"}, "4"},
      {{"--host", "line"}, "0"},
      {{"--job", "Line 3"}, "2"},
      // Started 23:30 UTC on the 4th: the 5th in local time.
      {{"--since", "2027-01-05", "--host", "line-a"}, "1"},
      {{"--job", "Line 3", "--host", "line-b"}, "0"}};
  for (const auto& [filters, updates] : cases) {
    std::vector<std::string> args = {file};
    args.insert(args.end(), filters.begin(), filters.end());
    // Page expects status 0, so the cases with 0 updates also show that a filter without a match
    // still makes a page.
    const std::string page = Page(args);
    EXPECT_EQ(Total(PageTables(page), "updates"), updates) << filters.front();
    // The page names its filters.
    EXPECT_NE(page.find(HtmlText(filters.back())), std::string::npos);
  }
}

TEST_F(Report, EmptyRecordGivesAPageWithoutFigures) {
  // The file exists but has no bytes. That is a valid record of no updates, unlike a missing file,
  // which the command refuses with status 1.
  const std::string html = Page({WriteText("empty.jsonl", "").string()});
  const auto tables = PageTables(html);
  EXPECT_EQ(Total(tables, "updates"), "0");
  // No verdicts, so a dash; compare the 0.0 % of a record with failures only.
  EXPECT_EQ(Total(tables, "yield"), "–");
  EXPECT_EQ(Total(tables, "first update"), "–");
  for (const char* id : {"t-day", "t-host", "t-slot", "t-code", "t-latest", "t-trace"}) {
    EXPECT_EQ(tables.at(id).size(), 1u) << id;  // the head alone
  }
  EXPECT_NE(html.find("Read 0 record lines from 1 file"), std::string::npos);
}

TEST_F(Report, RecordOfOnlyFailures) {
  std::vector<TLineFields> lines(5);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i].sStartUtc = UtcPlus("2027-01-04T07:00:00.000Z", static_cast<std::int64_t>(i) * 60'000);
    // Three with 44 and two with 42, so the shares are 60.0 % and 40.0 %, and the cumulative share
    // reaches 100.0 % at 42.
    lines[i].iErrorCode = i < 3 ? 44 : 42;
    lines[i].sSerial = "F" + std::to_string(i);
    lines[i].iDurationMs = 20'000;
  }
  const auto tables = Tables({Write("failures.jsonl", lines).string()});
  EXPECT_EQ(Total(tables, "failed"), "5");
  // Five verdicts and no pass: a real zero, not the dash of an empty record.
  EXPECT_EQ(Total(tables, "yield"), "0.0 %");
  EXPECT_EQ(Total(tables, "first-pass yield"), "0.0 %");
  EXPECT_EQ(RowOf(tables, "t-code", "44"),
            (TRow{"44", "3", "60.0 %", "60.0 %", "Repeat because programming error!"}));
  EXPECT_EQ(RowOf(tables, "t-code", "42").at(3), "100.0 %");
  EXPECT_EQ(tables.at("t-latest").size(), 6u);
  // The first count of a bin is for the passed updates, so it must be 0 in every bin here.
  for (std::size_t i = 1; i < tables.at("t-duration").size(); ++i) {
    EXPECT_EQ(tables.at("t-duration")[i][1], "0");
  }
}

// A bad line must not stop the report: Page expects status 0, the good lines around it are
// counted, and the bad one is named with its reason.
TEST_F(Report, BadLinesAreCountedAndNamedWithFileAndLine) {
  const std::string good = RecordLine(TLineFields{});
  // Each of these objects starts as a valid record and has one field spoiled, so the reason given
  // can come from that field alone.
  TJson wrongSuccess = *ParseJsonLine(good);
  wrongSuccess["outcome"]["success"] = "yes";
  TJson wrongUsb = *ParseJsonLine(good);
  wrongUsb["usb"] = "A10K7Q2X";
  TJson wrongRepeats = *ParseJsonLine(good);
  wrongRepeats["repeats"] = 1.5;
  TJson wrongStart = *ParseJsonLine(good);
  wrongStart["start"] = "yesterday";
  TJson noOutcome = *ParseJsonLine(good);
  noOutcome.erase("outcome");
  const std::vector<std::pair<std::string, std::string>> bad = {
      {good.substr(0, good.size() / 2), "cut short"},
      {"not a record", "not JSON"},
      {"[1,2,3]", "no object"},
      {JsonLineText(wrongSuccess), "outcome.success is no boolean"},
      {JsonLineText(wrongUsb), "usb is no object"},
      {JsonLineText(wrongRepeats), "repeats is no whole number"},
      {JsonLineText(wrongStart), "start is no UTC time"},
      {JsonLineText(noOutcome), "outcome is no object"},
      {"{\"start\":\"\xff\xfe\"}", "not JSON"}};
  // Line 1 good, then each bad line after a blank line (not counted) and a good line.
  std::string text = good;
  // `good` brings its own line end, the bad line gets one here, and the leading one makes the
  // blank line. Each round therefore adds three lines to the file.
  for (const auto& [line, why] : bad) text += "\n" + line + "\n" + good;
  const fs::path file = WriteText("bad.jsonl", text);
  const std::string html = Page({file.string()});
  // One good line after each of the nine bad ones and the first one: 10.
  EXPECT_EQ(Total(PageTables(html), "updates"), std::to_string(bad.size() + 1));
  // Only the nine bad lines count here; a blank line that was taken for a bad one would make the
  // number larger.
  EXPECT_NE(html.find("not counted: " + std::to_string(bad.size())), std::string::npos);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    // Bad line `i` is number 3 * i + 3: the first stands on 3, after a good and a blank line, the
    // second on 6. Blank lines thus have to count in the numbering.
    const std::string named =
        "<li>" + HtmlText(file.string()) + ":" + std::to_string(3 * i + 3) + ": " + bad[i].second;
    EXPECT_NE(html.find(named), std::string::npos) << named;
  }
}

TEST_F(Report, LastLineCutByAPowerLossIsCountedAndTheRestRead) {
  const std::string good = RecordLine(TLineFields{});
  // The third line stops after 100 characters and has no line end, as when writing was
  // interrupted.
  const fs::path file = WriteText("cut.jsonl", good + good + good.substr(0, 100));
  const std::string html = Page({file.string()});
  EXPECT_EQ(Total(PageTables(html), "updates"), "2");
  EXPECT_NE(html.find(HtmlText(file.string()) + ":3: cut short"), std::string::npos);
}

TEST_F(Report, LinesLongerThanAReadBlockAreRead) {
  TLineFields fields;
  fields.sText = std::string(3 << 20, 'x');  // 3 MiB, above the reader's first block
  // The short line after the long one shows that reading goes on at the right place once a line
  // has outgrown the block.
  const fs::path file = WriteText("long.jsonl", RecordLine(fields) + RecordLine(TLineFields{}));
  const auto tables = Tables({file.string()});
  EXPECT_EQ(Total(tables, "updates"), "2");
}

TEST_F(Report, HostileTextsInEveryFieldShowAsText) {
  const std::vector<std::string> hostile = {"<img src=x onerror=alert(1)>",
                                            "</script><script>alert(2)</script>", "<!--",
                                            "a\u2028b\u2029c", "\"'&amp;"};
  std::vector<TLineFields> lines;
  for (const std::string& text : hostile) {
    TLineFields fields;
    // One text in all fields of a line, so whichever field a table shows, it has to be escaped.
    // Error code 44 brings each line into the table of latest failures, which is read back below.
    fields.sHost = fields.sPort = fields.sText = fields.sImageName = fields.sImageVersion = text;
    fields.sSerial = fields.sUsbPath = fields.sJob = fields.sImageFile = text;
    fields.sImageSha256 = text;
    fields.iErrorCode = 44;
    lines.push_back(fields);
  }
  const std::string html = Page({Write("hostile.jsonl", lines).string()});
  // These search the whole page, script data included, for pieces that appear only if a text got
  // in unescaped.
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("alert(1)>"), std::string::npos);
  EXPECT_EQ(html.find("<!--"), std::string::npos);
  // The page's own three script blocks, and no other.
  std::size_t scripts = 0;
  // The second hostile text would add a block of its own if it ended the one it stands in.
  for (std::size_t at = html.find("<script"); at != std::string::npos;
       at = html.find("<script", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 3u);
  // The data block is taken up to the first closing script tag, where a browser would end it as
  // well. Entities are not decoded inside a script, so the texts must be escaped as JSON there: no
  // bare < or & may be left.
  const std::size_t data = html.find("id=\"report-data\">");
  const std::string json = html.substr(data, html.find("</script>", data) - data);
  EXPECT_EQ(json.find_first_of("<&", 1), std::string::npos);
  EXPECT_EQ(json.find("\u2028"), std::string::npos);
  EXPECT_EQ(json.find("\u2029"), std::string::npos);
  // Each text shows as itself, as the latest failures table holds it.
  const auto tables = PageTables(html);
  std::set<std::string> shown;
  for (std::size_t i = 1; i < tables.at("t-latest").size(); ++i) {
    shown.insert(tables.at("t-latest")[i][1]);
    // Station and operator's text were given the same value, so both columns must show it alike.
    EXPECT_EQ(tables.at("t-latest")[i][1], tables.at("t-latest")[i][5]);
  }
  // Sets, because all lines have the same start time and their order is not what is checked.
  // Equality also shows that no text was shortened or cleaned on its way.
  EXPECT_EQ(shown, std::set<std::string>(hostile.begin(), hostile.end()));
}

TEST(ScriptJson, EscapesWhatCouldEndTheScriptBlock) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"</script>", "\"\\u003c/script\\u003e\""},
      {"<!--", "\"\\u003c!--\""},
      {"a&b", "\"a\\u0026b\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\n\t", "\"\\u000a\\u0009\""},
      {"Grüße", "\"Grüße\""}};
  for (const auto& [text, json] : cases) EXPECT_EQ(ScriptJsonString(text), json) << text;
}

TEST_F(Report, CommandsTellUsageAndFailures) {
  const std::string file = Write("known.jsonl", KnownRecord()).string();
  const std::string out = (FDir.Path() / "out").string();
  using TRun = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);
  // A lambda without captures converts to the function pointer TRun, so the report can stand in
  // one table with RunFind and RunExport.
  const TRun report = [](const std::vector<std::string>& args, std::ostream& o, std::ostream& e) {
    return RunReport(args, o, e);
  };
  // One call and its answer. The status is 0 for help, 2 for arguments that make no sense and 1
  // when a file can't be read or written.
  struct TCase {
    TRun run;
    std::vector<std::string> args;
    int status;
    std::string said;  // in stdout for --help, else in stderr
  };
  // Apart from the wrong part, the arguments are mostly complete, so that the message comes from
  // the fault meant. 2027-02-30 has the right form but is no day of the calendar, and must be
  // refused like a malformed date.
  const std::vector<TCase> cases = {
      {report, {"--help"}, 0, "Usage: travik-record report"},
      {RunFind, {"--help"}, 0, "Usage: travik-record find"},
      {RunExport, {"--help"}, 0, "Usage: travik-record export"},
      {report, {file, "--bogus"}, 2, "unknown option --bogus"},
      {report, {file, "--since", "2027-02-30", "-o", out}, 2, "YYYY-MM-DD"},
      {report, {file, "--since", "2027-01-05", "--until", "2027-01-04", "-o", out}, 2, "after"},
      {report, {file, "--host"}, 2, "--host needs a value"},
      {report, {file, "-o", out, "-o", out}, 2, "given twice"},
      {report, {file, "--db", "postgresql://x"}, 2, "record files or --db URL, not both"},
      {report, {(FDir.Path() / "missing.jsonl").string(), "-o", out}, 1, "cannot be opened"},
      {report,
       {file, "--chart-js", (FDir.Path() / "none.js").string(), "-o", out},
       1,
       "cannot be read"},
      {report, {file, "-o", (FDir.Path() / "no" / "page.html").string()}, 1, "cannot be written"},
      {RunFind, {file}, 2, "give one of --serial, --image and --job"},
      {RunFind, {file, "--serial", "S1", "--job", "Line 3"}, 2, "give one of"},
      {RunFind, {file, "--image", "2a02xyz"}, 2, "first hex digits"},
      {RunFind, {file, "--since", "2027-01-01", "--serial", "S1"}, 2, "unknown option --since"},
      {RunExport, {file}, 2, "-o FILE.csv is needed"},
      {RunExport, {file, "--json", "-o", out}, 2, "unknown option --json"}};
  for (const TCase& c : cases) {
    std::ostringstream o;
    std::ostringstream e;
    EXPECT_EQ(c.run(c.args, o, e), c.status) << c.args.back();
    const std::string said = c.status == 0 ? o.str() : e.str();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  // Several refused calls named this file with -o, among them those with a missing record or chart
  // script. None may leave a page behind, not even an empty one.
  EXPECT_FALSE(fs::exists(FDir.Path() / "out"));
}
