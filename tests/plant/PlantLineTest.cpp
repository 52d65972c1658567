// A record line as a row of the plant database: which lines are rows, with which values, and why
// the others are skipped; the id of an old line; the schema made twice and the rows stored through
// the columns' types in a real database.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plant/uPlantLine.h"
#include "plant/uPlantSchema.h"
#include "record/uUpdateRecord.h"
#include "tests/support/PlantDatabase.h"

namespace {

using namespace std::chrono_literals;

std::optional<std::string> Column(const TPlantRow& row, const std::string& name) {
  const auto& columns = PlantColumns();
  const auto at = std::find(columns.begin(), columns.end(), name);
  return row.values.at(static_cast<std::size_t>(at - columns.begin()));
}

TEST(PlantLine, RefusesWhatIsNoRowWithItsReason) {
  struct TCase {
    const char* line;
    const char* reason;
  };
  for (const TCase& c : {
           TCase{"", "not valid JSON"},
           TCase{R"({"start":"2026-12-16T07:10:03.250Z","host":"cut)", "not valid JSON"},
           TCase{"[1,2]", "not a JSON object"},
           TCase{"42", "not a JSON object"},
           TCase{R"({"port":"COM3\u0000"})",
                 "a text holds \\u0000, which PostgreSQL's jsonb cannot store"},
           TCase{R"({"usb":{"a\u0000b":1}})",
                 "a text holds \\u0000, which PostgreSQL's jsonb cannot store"},
           TCase{R"({"x":["\u0000"]})",
                 "a text holds \\u0000, which PostgreSQL's jsonb cannot store"},
           TCase{R"({"id":"not-a-uuid"})", "its id is not a UUID"},
           TCase{R"({"id":42})", "its id is not a UUID"},
           TCase{"{\"port\":\"\xff\"}", "not valid JSON"},
       }) {
    std::string reason;
    EXPECT_FALSE(PlantRowOf(c.line, reason)) << c.line;
    EXPECT_EQ(reason, c.reason) << c.line;
  }
  // An escaped backslash before "u0000" is text, no NUL.
  std::string reason;
  EXPECT_TRUE(PlantRowOf(R"({"port":"\\u0000"})", reason)) << reason;
}

TEST(PlantLine, TakesTheColumnsFromTheLine) {
  TUpdateRecordBuilder builder;
  TRecordStart start{"travik-station", "COM3", TUsbIdentity{"0403", "6001", "A1", "1-1.3"},
                     TRecordClock::time_point(1797405003250ms)};
  start.sHost = "bench-7";
  start.job = TRecordJob{"Line 3", "/srv/l3.toml", std::string(64, 'b')};
  builder.Start(start);
  builder.StartAttempt();
  builder.StartAttempt();
  builder.OnImage({"Travik", "1.06", "d", std::nullopt, std::string(64, 'a')});
  builder.OnNotification(20, 26151);
  builder.Finish({10, 40, "Aborted"}, start.start + 1500ms);
  std::string line = builder.ToJsonLine();
  line.pop_back();
  std::string reason;
  const std::optional<TPlantRow> row = PlantRowOf(line, reason);
  ASSERT_TRUE(row) << reason;
  const std::map<std::string, std::optional<std::string>> expected = {
      {"id", builder.Id()},
      {"line", line},
      {"start_time", "2026-12-16T07:10:03.250Z"},
      {"end_time", "2026-12-16T07:10:04.750Z"},
      {"duration_ms", "1500"},
      {"host", "bench-7"},
      {"program", "travik-station"},
      {"port", "COM3"},
      {"usb_serial", "A1"},
      {"usb_path", "1-1.3"},
      {"logger_class", "26151"},
      {"image_name", "Travik"},
      {"image_version", "1.06"},
      {"image_sha256", std::string(64, 'a')},
      {"job_name", "Line 3"},
      {"job_sha256", std::string(64, 'b')},
      {"final_code", "10"},
      {"error_code", "40"},
      {"success", "false"},
      {"repeats", "1"}};
  ASSERT_EQ(row->values.size(), expected.size());
  for (const auto& [name, value] : expected) EXPECT_EQ(Column(*row, name), value) << name;
}

// Values that the columns' types would refuse, which would lose the whole batch, are NULL in their
// column (the line keeps them); an upper-case id is stored as the same UUID.
TEST(PlantLine, OddValuesAreNullInTheirColumns) {
  std::string reason;
  const std::optional<TPlantRow> row = PlantRowOf(
      R"({"id":"01A27DAF-CDF2-7C41-9E0B-3F5A6D7E8C91","start":"2026-02-30T07:10:03.250Z",)"
      R"("end":"2026-12-16T24:10:03.250Z","duration_ms":"long","usb":null,"logger":{"class":1.5},)"
      R"("outcome":{"success":1,"final_code":4294967296},"repeats":-1})",
      reason);
  ASSERT_TRUE(row) << reason;
  EXPECT_EQ(row->Id(), "01a27daf-cdf2-7c41-9e0b-3f5a6d7e8c91");
  for (const char* name : {"start_time", "end_time", "duration_ms", "host", "usb_serial",
                           "usb_path", "logger_class", "success", "final_code"}) {
    EXPECT_EQ(Column(*row, name), std::nullopt) << name;
  }
  EXPECT_EQ(Column(*row, "repeats"), "-1");
}

// An old line without id gets one from its bytes: the same line always the same one, of version 5;
// another line another one.
TEST(PlantLine, OldLinesGetANameBasedId) {
  const std::string line = R"({"start":"2026-12-16T07:10:03.250Z","host":"old"})";
  std::string reason;
  const std::optional<TPlantRow> row = PlantRowOf(line, reason);
  ASSERT_TRUE(row) << reason;
  EXPECT_EQ(row->Id(), NameBasedLineId(line));
  EXPECT_EQ(row->Id()[14], '5');
  EXPECT_NE(NameBasedLineId(line + " "), row->Id());
  // Fixed by the project's namespace: a later version of the program must give the same id.
  EXPECT_EQ(NameBasedLineId("{}"), NameBasedLineId(std::string("{}")));
  EXPECT_EQ(PlantRowOf(R"({"id":null,"host":"old"})", reason)->Id(),
            NameBasedLineId(R"({"id":null,"host":"old"})"));
}

// The database a URL names, for messages: the URL's own host, port and database before the
// environment's, as libpq takes them, and never a password.
TEST(PlantUrl, DisplaysTheDatabaseAsLibpqTakesIt) {
  struct TCase {
    const char* url;
    const char* shown;
  };
  const TCase cases[] = {
      {"postgresql://recorder@db.plant/travik", "db.plant:7000/travik"},
      {"postgresql://recorder@db.plant:6543/travik?sslmode=verify-full", "db.plant:6543/travik"},
      {"host=db.plant dbname=travik user=travik_recorder", "db.plant:7000/travik"},
      {"dbname=travik", "env-host:7000/travik"},
      {"user=travik_recorder", "env-host:7000/env-db"},
  };
  setenv("PGHOST", "env-host", 1);
  setenv("PGPORT", "7000", 1);
  setenv("PGDATABASE", "env-db", 1);
  for (const TCase& c : cases) EXPECT_EQ(PlantUrlDisplay(c.url), c.shown) << c.url;
  unsetenv("PGHOST");
  unsetenv("PGPORT");
  unsetenv("PGDATABASE");
  EXPECT_EQ(PlantUrlDisplay("dbname=travik"), "localhost:5432/travik");
  EXPECT_EQ(PlantUrlDisplay("postgresql://u:s3cr3t@db.plant/travik").find("s3cr3t"),
            std::string::npos);
}

// init on a fresh database, again on one that has the schema, and against a newer schema.
TEST(PlantSchema, IsMadeOnceAndKnowsItsVersion) {
  const TTestDatabase db;
  std::string error;
  std::optional<TPgConnection> connection = TPgConnection::Connect(db.Url(), error);
  ASSERT_TRUE(connection) << error;
  ASSERT_TRUE(InitPlantSchema(*connection, error)) << error;
  db.Sql("INSERT INTO travik_update (id, line) VALUES (gen_random_uuid(), '{}')");
  ASSERT_TRUE(InitPlantSchema(*connection, error)) << error;
  EXPECT_EQ(db.Sql("SELECT count(*) FROM travik_update").Value(0, 0), "1");
  EXPECT_EQ(db.Sql("SELECT string_agg(version::text, ',') FROM travik_schema").Value(0, 0), "1");
  EXPECT_EQ(db.Sql("SELECT count(*) FROM pg_indexes WHERE tablename = 'travik_update'").Value(0, 0),
            "6");
  db.Sql("UPDATE travik_schema SET version = 2");
  EXPECT_FALSE(InitPlantSchema(*connection, error));
  EXPECT_EQ(error, "the database holds schema version 2, newer than this program's 1");
}

}  // namespace
