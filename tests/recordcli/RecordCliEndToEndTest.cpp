// travik-record against a real PostgreSQL: init, push and --follow as a plant runs them, with the
// table's rows compared with the lines of the file (count and ids), faults of the file (malformed,
// cut, \u0000, rotated) and of the server (away at the start, gone in the middle of a backlog),
// two pushes at once, the insert-only role, and URLs with a password.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <set>

#include "plant/uPlantLine.h"
#include "plant/uPlantSchema.h"
#include "record/uUpdateRecord.h"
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

// Record lines as the programs write them, each with its own id.
std::vector<std::string> Lines(int count, const std::string& port = "/dev/ttyUSB0") {
  std::vector<std::string> lines;
  const auto start = TRecordClock::now();
  for (int i = 0; i < count; ++i) {
    TUpdateRecordBuilder builder;
    builder.Start(
        {"travik-station", port,
         TUsbIdentity{"0403", "6001", "TRV-" + std::to_string(i), "1-1." + std::to_string(i % 7)},
         start + std::chrono::milliseconds(i)});
    builder.StartAttempt();
    builder.OnNotification(20, 26151);
    builder.Finish({0, std::nullopt, "Update Travik V1.06 succesfully completed."},
                   start + std::chrono::milliseconds(i + 150000));
    lines.push_back(builder.ToJsonLine());
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

void Append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// The ids of the lines as the database must have them.
std::multiset<std::string> IdsOf(const std::vector<std::string>& lines) {
  std::multiset<std::string> ids;
  for (std::string line : lines) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::string reason;
    if (const auto row = PlantRowOf(line, reason)) ids.insert(row->Id());
  }
  return ids;
}

std::multiset<std::string> IdsIn(const TTestDatabase& db) {
  const TPgResult result = db.Sql("SELECT id::text FROM travik_update");
  std::multiset<std::string> ids;
  for (int i = 0; i < result.Rows(); ++i) ids.insert(*result.Value(i, 0));
  return ids;
}

class RecordCli : public testing::Test {
 protected:
  TChildProcess::TLaunch Launch(const std::vector<std::string>& args, const std::string& name) {
    TChildProcess::TLaunch launch;
    launch.argv = {TRAVIK_RECORD_EXE};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.stdoutPath = FTemp.Path() / (name + ".out");
    launch.stderrPath = FTemp.Path() / (name + ".err");
    launch.env = {"XDG_STATE_HOME=" + (FTemp.Path() / "state").string()};
    return launch;
  }

  TRun Run(const std::vector<std::string>& args, const std::string& name = "run") {
    const TChildProcess::TLaunch launch = Launch(args, name);
    TChildProcess child(launch);
    TRun run;
    run.status = child.Wait(60s).value_or(-1);
    run.out = ReadFileText(launch.stdoutPath);
    run.err = ReadFileText(launch.stderrPath);
    return run;
  }

  // A database with the schema made by travik-record init.
  void Init(const TTestDatabase& db) {
    const TRun run = Run({"init", db.Url()});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  fs::path File(const std::string& name = "updates.jsonl") const { return FTemp.Path() / name; }

  TTempDir FTemp;
};

TEST_F(RecordCli, FreshDatabaseGetsEveryLineOnceAndAgainNothing) {
  const TTestDatabase db;
  Init(db);
  std::vector<std::string> lines = Lines(500);
  // Lines of an older version have no id (and no usb.path).
  lines.push_back(R"({"start":"2025-01-02T03:04:05.678Z","host":"old","port":"COM1"})"
                  "\n");
  lines.push_back(R"({"start":"2025-01-02T03:04:05.679Z","host":"old","port":"COM1"})"
                  "\n");
  Append(File(), Joined(lines));

  TRun run = Run({"push", db.Url(), File().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "502 sent, 0 already there, 0 skipped\n");
  EXPECT_EQ(IdsIn(db), IdsOf(lines));
  // The columns hold what the line says.
  EXPECT_EQ(db.Sql("SELECT count(*) FROM travik_update WHERE usb_path LIKE '1-1.%' AND success "
                   "AND logger_class = 26151 AND start_time IS NOT NULL")
                .Value(0, 0),
            "500");

  run = Run({"push", db.Url(), File().string()});
  EXPECT_EQ(run.out, "0 sent, 0 already there, 0 skipped\n");
  // Without the cursor everything is read again, and nothing stored twice.
  fs::remove(File().string() + ".cursor");
  run = Run({"push", db.Url(), File().string()});
  EXPECT_EQ(run.out, "0 sent, 502 already there, 0 skipped\n");
  EXPECT_EQ(IdsIn(db), IdsOf(lines));

  // The default file, when none is given.
  fs::create_directories(FTemp.Path() / "state" / "travik");
  const std::vector<std::string> more = Lines(3);
  Append(FTemp.Path() / "state" / "travik" / "updates.jsonl", Joined(more));
  run = Run({"push", db.Url()});
  EXPECT_EQ(run.out, "3 sent, 0 already there, 0 skipped\n") << run.err;
}

// Lines that cannot be stored are skipped with their number and reason; the lines after them
// arrive. A last line without its line end waits until it is whole.
TEST_F(RecordCli, BadLinesAreSkippedAndACutLastLineWaits) {
  const TTestDatabase db;
  Init(db);
  const std::vector<std::string> good = Lines(4);
  Append(File(), good[0] + "not json\n" + good[1] +
                     R"({"port":"COM3\u0000"})"
                     "\n" +
                     "[1]\n" + good[2] + "\n");
  const std::string last = good[3];
  Append(File(), last.substr(0, 40));

  TRun run = Run({"push", db.Url(), File().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "3 sent, 0 already there, 3 skipped\n");
  const std::string file = File().string();
  EXPECT_EQ(run.err, "travik-record: " + file + ":2: skipped: not valid JSON\n" +
                         "travik-record: " + file +
                         ":4: skipped: a text holds \\u0000, which PostgreSQL's jsonb cannot "
                         "store\n" +
                         "travik-record: " + file + ":5: skipped: not a JSON object\n");
  EXPECT_EQ(IdsIn(db), IdsOf({good[0], good[1], good[2]}));

  Append(File(), last.substr(40));
  run = Run({"push", db.Url(), File().string()});
  EXPECT_EQ(run.out, "1 sent, 0 already there, 0 skipped\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(IdsIn(db), IdsOf(good));
}

// A rotated file (renamed, a new one in its place) is not the cursor's: it is read from its
// start, though it is longer than the old offset.
TEST_F(RecordCli, RotatedOrRewrittenFileIsReadFromItsStart) {
  const TTestDatabase db;
  Init(db);
  const std::vector<std::string> first = Lines(20);
  Append(File(), Joined(first));
  ASSERT_EQ(Run({"push", db.Url(), File().string()}).out, "20 sent, 0 already there, 0 skipped\n");
  fs::rename(File(), File("updates.jsonl.1"));
  const std::vector<std::string> second = Lines(40, "/dev/ttyACM0");
  Append(File(), Joined(second));
  EXPECT_EQ(Run({"push", db.Url(), File().string()}).out, "40 sent, 0 already there, 0 skipped\n");

  // Rewritten in place: the same file, other lines before the cursor's offset.
  const std::vector<std::string> third = Lines(60, "COM7");
  std::ofstream(File(), std::ios::binary | std::ios::trunc) << Joined(third);
  EXPECT_EQ(Run({"push", db.Url(), File().string()}).out, "60 sent, 0 already there, 0 skipped\n");
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());
  all.insert(all.end(), third.begin(), third.end());
  EXPECT_EQ(IdsIn(db), IdsOf(all));
}

TEST_F(RecordCli, TwoPushesAtOnceStoreEachLineOnce) {
  const TTestDatabase db;
  Init(db);
  const std::vector<std::string> lines = Lines(30000);
  Append(File(), Joined(lines));
  TChildProcess a(Launch({"push", db.Url(), File().string()}, "a"));
  TChildProcess b(Launch({"push", db.Url(), File().string()}, "b"));
  EXPECT_EQ(a.Wait(60s), 0);
  EXPECT_EQ(b.Wait(60s), 0);
  EXPECT_EQ(IdsIn(db), IdsOf(lines));
  // Between them every line was sent once.
  long sent = 0;
  for (const char* name : {"a.out", "b.out"}) {
    sent += std::stol(ReadFileText(FTemp.Path() / name));
  }
  EXPECT_EQ(sent, 30000);
}

// The stations' role may only insert: it pushes, and may neither read nor change the rows; the
// readers' role reads. The GRANTs are those that init prints.
TEST_F(RecordCli, TheRolesOfInitsGrantsPushAndRead) {
  const TTestDatabase db;
  const TRun init = Run({"init", db.Url()});
  ASSERT_EQ(init.status, 0) << init.err;
  const std::string grants = init.out.substr(init.out.find("--"));
  // Roles belong to the cluster: made once for the fixture's cluster.
  db.Sql(
      "DO $$ BEGIN DROP OWNED BY travik_recorder; DROP OWNED BY travik_reader; "
      "EXCEPTION WHEN undefined_object THEN NULL; END $$");
  db.Sql("DROP ROLE IF EXISTS travik_recorder");
  db.Sql("DROP ROLE IF EXISTS travik_reader");
  db.Sql(grants);

  const std::vector<std::string> lines = Lines(10);
  Append(File(), Joined(lines));
  const TRun push = Run({"push", db.Url("travik_recorder"), File().string()});
  EXPECT_EQ(push.status, 0) << push.err;
  EXPECT_EQ(push.out, "10 sent, 0 already there, 0 skipped\n");
  EXPECT_EQ(IdsIn(db), IdsOf(lines));

  std::string error;
  const auto recorder = TPgConnection::Connect(db.Url("travik_recorder"), error);
  ASSERT_TRUE(recorder) << error;
  for (const char* sql : {"SELECT count(*) FROM travik_update", "DELETE FROM travik_update",
                          "UPDATE travik_update SET host = 'x'", "DROP TABLE travik_update"}) {
    EXPECT_FALSE(recorder->Exec(sql).Ok()) << sql;
  }
  const auto reader = TPgConnection::Connect(db.Url("travik_reader"), error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->Exec("SELECT count(*) FROM travik_update").Value(0, 0), "10");
  EXPECT_FALSE(reader->Exec("DELETE FROM travik_update").Ok());
  EXPECT_FALSE(
      reader->Exec("INSERT INTO travik_update (id, line) VALUES (gen_random_uuid(), '{}')").Ok());
}

// Text with quotes, backslashes, tabs and SQL arrives as it was written.
TEST_F(RecordCli, HostileTextArrivesAsItWas) {
  const TTestDatabase db;
  Init(db);
  const std::vector<std::string> ports = {"COM3'; DROP TABLE travik_update; --",
                                          R"(\\.\COM12)",
                                          "a\tb\\nc\"d",
                                          "$1 $$ E'\\x00'",
                                          "\\N",
                                          "\xc3\xa4\xe2\x82\xac"};
  std::vector<std::string> lines;
  for (const std::string& port : ports) lines.push_back(Lines(1, port)[0]);
  Append(File(), Joined(lines));
  EXPECT_EQ(Run({"push", db.Url(), File().string()}).out, "6 sent, 0 already there, 0 skipped\n");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string id = *IdsOf({lines[i]}).begin();
    const TPgResult row = db.Sql(
        "SELECT port, line->>'port', line = $2::jsonb FROM "
        "travik_update WHERE id = $1",
        {id, lines[i]});
    ASSERT_EQ(row.Rows(), 1) << ports[i];
    EXPECT_EQ(row.Value(0, 0), ports[i]);
    EXPECT_EQ(row.Value(0, 1), ports[i]);
    EXPECT_EQ(row.Value(0, 2), "t") << ports[i];
  }
}

TEST_F(RecordCli, RefusesAPasswordInTheUrlAndNeverPrintsIt) {
  for (const char* url : {"postgresql://recorder:s3cr3t@db.plant/travik",
                          "postgresql://recorder@db.plant/travik?password=s3cr3t",
                          "host=db.plant dbname=travik password=s3cr3t",
                          "host=db.plant password='s3cr3t' dbname=travik"}) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"init", url}, {"push", url, File().string()}}) {
      const TRun run = Run(args);
      EXPECT_EQ(run.status, 2) << url;
      EXPECT_NE(run.err.find("holds a password"), std::string::npos) << run.err;
      EXPECT_EQ((run.out + run.err).find("s3cr3t"), std::string::npos) << run.err;
    }
  }
  const TRun bad = Run({"push", "host='unclosed", File().string()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("not one libpq reads"), std::string::npos) << bad.err;
}

TEST_F(RecordCli, UsageErrorsAndHelp) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"fetch"}, {"push"}, {"init"}, {"init", "a", "b"}, {"push", "host=x", "--follw"}}) {
    const TRun run = Run(args);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
    EXPECT_NE(run.err.find("--help for the usage"), std::string::npos) << run.err;
  }
  const TRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word :
       {"init URL", "push URL [FILE...] [--follow]", "report [FILE... | --db URL]",
        "find [FILE... | --db URL]", "export [FILE... | --db URL]", "--version"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  // The commands that read the record answer --help with their own options.
  for (const char* command : {"report", "find", "export"}) {
    const TRun own = Run({command, "--help"});
    EXPECT_EQ(own.status, 0) << command;
    EXPECT_EQ(own.out.rfind(std::string("Usage: travik-record ") + command + " ", 0), 0u)
        << own.out;
  }
  const TRun noCriterion = Run({"find", File().string()});
  EXPECT_EQ(noCriterion.status, 2) << noCriterion.err;
  // No file, no server there: failures, status 1.
  const TRun missing = Run({"push", "host=" + (FTemp.Path() / "none").string(), File().string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "travik-record: " + File().string() + ": cannot be read: No such file or directory\n");
  Append(File(), Lines(1)[0]);
  const TRun away = Run({"push", "host=" + (FTemp.Path() / "none").string(), File().string()});
  EXPECT_EQ(away.status, 1);
  EXPECT_NE(
      away.err.find(": cannot reach the database " + (FTemp.Path() / "none").string() + ":5432/"),
      std::string::npos)
      << away.err;
}

// Waits until `done` holds, at most `timeout`.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

long Count(const std::string& url) {
  std::string error;
  const auto db = TPgConnection::Connect(url, error);
  if (!db) return -1;
  const auto count = db->Exec("SELECT count(*) FROM travik_update").Value(0, 0);
  return count ? std::stol(*count) : -1;
}

// --follow with the server away at the start, then stopped in the middle of a backlog: the lines
// wait in the file and arrive once each; new lines follow within about a second; SIGTERM ends it.
TEST_F(RecordCli, FollowWaitsForTheServerAndLosesNothing) {
  const TOwnCluster cluster;
  const std::string url = cluster.Url();
  ASSERT_EQ(Run({"init", url}).status, 0);
  std::vector<std::string> lines = Lines(10);
  Append(File(), Joined(lines));
  cluster.Halt();
  // A push alone fails and says so.
  const TRun away = Run({"push", url, File().string()});
  EXPECT_EQ(away.status, 1);
  EXPECT_NE(away.err.find("cannot reach"), std::string::npos) << away.err;

  TChildProcess follow(Launch({"push", url, File().string(), "--follow"}, "follow"));
  std::this_thread::sleep_for(1500ms);
  cluster.Resume();
  ASSERT_TRUE(WaitFor([&] { return Count(url) == 10; }, 20s));

  // A backlog, and the server stopped while it goes in.
  const std::vector<std::string> backlog = Lines(60000);
  Append(File(), Joined(backlog));
  lines.insert(lines.end(), backlog.begin(), backlog.end());
  ASSERT_TRUE(WaitFor([&] { return Count(url) > 10; }, 20s));
  cluster.Halt();
  std::this_thread::sleep_for(1s);
  cluster.Resume();
  ASSERT_TRUE(WaitFor([&] { return Count(url) == 60010; }, 60s)) << Count(url);

  const std::vector<std::string> late = Lines(2);
  Append(File(), Joined(late));
  lines.insert(lines.end(), late.begin(), late.end());
  const auto appended = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return Count(url) == 60012; }, 10s));
  // "Within about a second": far less than the backoff that a missed line would wait.
  EXPECT_LT(std::chrono::steady_clock::now() - appended, 5s);

  follow.Signal(SIGTERM);
  EXPECT_EQ(follow.Wait(15s), 0);
  const std::string err = ReadFileText(FTemp.Path() / "follow.err");
  EXPECT_NE(err.find("trying again"), std::string::npos) << err;
  std::string error;
  const auto db = TPgConnection::Connect(url, error);
  ASSERT_TRUE(db) << error;
  const TPgResult ids = db->Exec("SELECT id::text FROM travik_update");
  std::multiset<std::string> stored;
  for (int i = 0; i < ids.Rows(); ++i) stored.insert(*ids.Value(i, 0));
  EXPECT_EQ(stored, IdsOf(lines));
  EXPECT_NE(ReadFileText(FTemp.Path() / "follow.out").find("stopped: "), std::string::npos);
}

}  // namespace
