// The reports from the plant database against a real PostgreSQL 15 (the fixture's cluster): a
// generated month of a plant and hostile texts pushed by travik-record push, then the page's tables
// of report FILE and of report --db URL compared table by table, with and without filters; find and
// export from the database against those from the file; the readers' role of init's GRANTs;
// URLs with a password refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "report/uRecordCommands.h"
#include "tests/report/PageTables.h"
#include "tests/report/RecordLines.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PlantDatabase.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TRun {
  int status = -1;
  std::string out;
  std::string err;
};

class PlantReport : public testing::Test {
 protected:
  // Local days an hour east of UTC, as for the reports of files.
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }

  // travik-record COMMAND ... as a program; only for init and push, which are not the reports'.
  TRun Program(const std::vector<std::string>& args) {
    TChildProcess::TLaunch launch;
    launch.argv = {TRAVIK_RECORD_EXE};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.stdoutPath = FDir.Path() / "program.out";
    launch.stderrPath = FDir.Path() / "program.err";
    launch.env = {"XDG_STATE_HOME=" + (FDir.Path() / "state").string()};
    TChildProcess child(launch);
    TRun run;
    run.status = child.Wait(120s).value_or(-1);
    run.out = ReadFileText(launch.stdoutPath);
    run.err = ReadFileText(launch.stderrPath);
    return run;
  }

  // The record `lines` in a file, and pushed into a database with the schema of init.
  fs::path Pushed(const TTestDatabase& db, const std::string& text) {
    const fs::path file = FDir.Path() / "updates.jsonl";
    std::ofstream(file, std::ios::binary) << text;
    const TRun init = Program({"init", db.Url()});
    EXPECT_EQ(init.status, 0) << init.err;
    const TRun push = Program({"push", db.Url(), file.string()});
    EXPECT_EQ(push.status, 0) << push.err;
    EXPECT_EQ(push.out.rfind(" sent, 0 already there, 0 skipped\n"),
              push.out.size() - std::string(" sent, 0 already there, 0 skipped\n").size())
        << push.out;
    return file;
  }

  // One of the reports' commands in this process: report (to a page), find or export (to stdout).
  TRun Command(const std::string& command, std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    TRun run;
    if (command == "report") {
      const fs::path page = FDir.Path() / "report.html";
      fs::remove(page);
      args.insert(args.end(), {"-o", page.string()});
      run.status = RunReport(args, out, err);
      run.out = fs::exists(page) ? ReadFileText(page) : std::string();
    } else if (command == "find") {
      run.status = RunFind(args, out, err);
      run.out = out.str();
    } else {
      args.insert(args.end(), {"-o", "-"});
      run.status = RunExport(args, out, err);
      run.out = out.str();
    }
    run.err = err.str();
    return run;
  }

  std::map<std::string, TTableRows> Tables(std::vector<std::string> args) {
    const TRun run = Command("report", std::move(args));
    EXPECT_EQ(run.status, 0) << run.err;
    return PageTables(run.out);
  }

  // The tables of the page of `file` and of `url`, compared table by table.
  void ExpectSameTables(const fs::path& file, const std::string& url,
                        const std::vector<std::string>& filters) {
    std::vector<std::string> fromFile = {file.string()};
    std::vector<std::string> fromDb = {"--db", url};
    fromFile.insert(fromFile.end(), filters.begin(), filters.end());
    fromDb.insert(fromDb.end(), filters.begin(), filters.end());
    const auto expected = Tables(fromFile);
    const auto got = Tables(fromDb);
    ASSERT_FALSE(expected.empty());
    for (const auto& [id, rows] : expected) {
      ASSERT_TRUE(got.contains(id)) << id;
      EXPECT_EQ(got.at(id), rows) << "table " << id << " with " << testing::PrintToString(filters);
    }
    EXPECT_EQ(got.size(), expected.size());
  }

  TTempDir FDir;
};

// The rows of a CSV (no cell of these holds a line end).
std::vector<std::string> Rows(const std::string& csv) {
  std::vector<std::string> rows;
  std::istringstream in(csv);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

std::string MonthRecord(const fs::path& dir) {
  const fs::path file = dir / "month.jsonl";
  TChildProcess::TLaunch launch;
  launch.argv = {TRAVIK_MAKE_RECORD, "month", file.string()};
  launch.stdoutPath = dir / "month.out";
  launch.stderrPath = dir / "month.err";
  TChildProcess child(launch);
  EXPECT_EQ(child.Wait(60s).value_or(-1), 0);
  return ReadFileText(file);
}

}  // namespace

// A month of a three-station plant: every table of the page is the same from the file and from
// the database, with each filter and without.
TEST_F(PlantReport, SameTablesFromTheFileAndFromTheDatabase) {
  const TTestDatabase db;
  const fs::path file = Pushed(db, MonthRecord(FDir.Path()));
  const std::vector<std::vector<std::string>> filters = {
      {},
      {"--since", "2027-01-10", "--until", "2027-01-17"},
      {"--until", "2027-01-04"},
      {"--host", "line-2-pc"},
      {"--job", "Line 3: Travik 1.07"},
      {"--host", "rework-bench", "--since", "2027-01-20"},
      {"--host", "no such station"},
  };
  for (const auto& filter : filters) ExpectSameTables(file, db.Url(), filter);

  // The footer says what was read, of which database, with no password.
  const TRun run = Command("report", {"--db", db.Url()});
  EXPECT_NE(run.out.find("Read 9500 rows of postgresql "), std::string::npos);
  EXPECT_NE(run.out.find("/" + db.Name() + ".</p>"), std::string::npos);
}

// Texts that would be markup or script in every field, through the database: shown as the file's
// page shows them, as text.
TEST_F(PlantReport, HostileTextsThroughTheDatabaseShowAsText) {
  const std::vector<std::string> hostile = {"<img src=x onerror=alert(1)>",
                                            "</script><script>alert(2)</script>",
                                            "<!--",
                                            "a\u2028b\u2029c",
                                            "\"'&amp;",
                                            "x'); DROP TABLE y; --"};
  std::string text;
  for (const std::string& value : hostile) {
    TLineFields fields;
    fields.sStartUtc = UtcPlus(fields.sStartUtc, static_cast<std::int64_t>(text.size()));
    fields.sHost = fields.sPort = fields.sText = fields.sImageName = fields.sImageVersion = value;
    fields.sSerial = fields.sUsbPath = fields.sJob = fields.sImageFile = fields.sImageSha256 =
        value;
    fields.iErrorCode = 44;
    text += RecordLine(fields);
  }
  const TTestDatabase db;
  const fs::path file = Pushed(db, text);
  ExpectSameTables(file, db.Url(), {});
  ExpectSameTables(file, db.Url(), {"--host", hostile[0]});
  const std::string html = Command("report", {"--db", db.Url()}).out;
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<!--"), std::string::npos);
  const auto latest = PageTables(html).at("t-latest");
  std::set<std::string> shown;
  for (std::size_t i = 1; i < latest.size(); ++i) shown.insert(latest[i][5]);
  EXPECT_EQ(shown, std::set<std::string>(hostile.begin(), hostile.end()));
  // find as a table: control characters of a terminal replaced, the rest as it was.
  EXPECT_EQ(Command("find", {"--db", db.Url(), "--serial", hostile[5]}).out,
            Command("find", {file.string(), "--serial", hostile[5]}).out);
}

// find and export from the database give what they give from the file: find newest first, the
// CSV's rows the same, from the database in the order of their start (the file has the stations'
// lines interleaved as they were collected).
TEST_F(PlantReport, FindAndExportFromTheDatabaseAsFromTheFile) {
  const TTestDatabase db;
  const fs::path file = Pushed(db, MonthRecord(FDir.Path()));
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"find", {"--serial", "TRV4104594"}},
      {"find", {"--image", "9C4E1F"}},
      {"find", {"--job", "Rework: Travik 1.07"}},
      {"find", {"--serial", "nobody"}},
      {"export", {}},
      {"export", {"--since", "2027-01-10", "--until", "2027-01-11", "--host", "line-1-pc"}},
      {"export", {"--job", "Line 3: Travik 1.06"}},
  };
  for (const auto& [command, args] : cases) {
    std::vector<std::string> fromFile = {file.string()};
    std::vector<std::string> fromDb = {"--db", db.Url()};
    fromFile.insert(fromFile.end(), args.begin(), args.end());
    fromDb.insert(fromDb.end(), args.begin(), args.end());
    const TRun expected = Command(command, fromFile);
    const TRun got = Command(command, fromDb);
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(got.status, 0) << got.err;
    if (args.empty() || args.back() != "nobody") {
      EXPECT_GT(std::count(expected.out.begin(), expected.out.end(), '\n'), 1)
          << command << " " << testing::PrintToString(args);
    }
    if (command == "find") {
      EXPECT_EQ(got.out, expected.out) << command << " " << testing::PrintToString(args);
      continue;
    }
    const std::vector<std::string> rows = Rows(got.out);
    std::vector<std::string> expectedRows = Rows(expected.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(std::is_sorted(rows.begin() + 1, rows.end())) << "not in the order of the start";
    std::sort(expectedRows.begin() + 1, expectedRows.end());
    EXPECT_EQ(rows, expectedRows) << testing::PrintToString(args);
  }
  // --json: the same lines, as the database gives them back.
  const TRun json = Command("find", {"--db", db.Url(), "--serial", "TRV4104594", "--json"});
  const TRun table = Command("find", {"--db", db.Url(), "--serial", "TRV4104594"});
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n') + 1,
            std::count(table.out.begin(), table.out.end(), '\n'));
  EXPECT_NE(json.out.find("\"serial\": \"TRV4104594\""), std::string::npos);
}

// The readers' role of init's GRANTs (under a name of this test's own, as roles belong to the
// whole cluster) makes the report, and can change nothing.
TEST_F(PlantReport, TheReadersRoleMakesTheReport) {
  const TTestDatabase db;
  const fs::path file = Pushed(db, MonthRecord(FDir.Path()));
  const TRun init = Program({"init", db.Url()});
  std::string grants = init.out.substr(init.out.find("-- travik_reader"));
  grants = grants.substr(0, grants.find("-- Then"));
  const std::string role = "reader_" + db.Name();
  for (std::size_t at = grants.find("travik_reader"); at != std::string::npos;
       at = grants.find("travik_reader", at)) {
    grants.replace(at, std::string("travik_reader").size(), role);
  }
  db.Sql("DROP ROLE IF EXISTS " + role);
  db.Sql(grants);
  ExpectSameTables(file, db.Url(role), {"--since", "2027-01-15"});
  EXPECT_EQ(Command("export", {"--db", db.Url(role)}).status, 0);
  db.Sql("DROP OWNED BY " + role);
  db.Sql("DROP ROLE " + role);
}

// A password in the URL is refused before anything is sent, and never repeated; files and --db
// together are a usage error; a server that is not there is a failure.
TEST_F(PlantReport, RefusedUrlsAndUsage) {
  const std::string secret = "Geheim-7734";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"report", {"--db", "postgresql://reader:" + secret + "@db.plant/travik"}},
      {"find", {"--db", "host=db.plant password=" + secret, "--serial", "S1"}},
      {"export", {"--db", "postgresql://db.plant/travik?password=" + secret}},
  };
  for (const auto& [command, args] : cases) {
    const TRun run = Command(command, args);
    EXPECT_EQ(run.status, 2) << command;
    EXPECT_NE(run.err.find("holds a password"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(secret), std::string::npos);
  }
  const TRun both = Command("report", {"a.jsonl", "--db", "postgresql:///travik"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("not both"), std::string::npos) << both.err;
  const TRun away =
      Command("report", {"--db", "postgresql:///travik?host=" + (FDir.Path() / "none").string()});
  EXPECT_EQ(away.status, 1);
  EXPECT_NE(away.err.find("travik-record report: "), std::string::npos) << away.err;
}
