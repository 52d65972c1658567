// What the station window keeps of a shift: the phases in the line's words, the rows in a stable
// order, the counters, the summary as CSV; and the window program's command line.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <string>
#include <vector>

#include "link/uNotificationSink.h"
#include "stationgui/uStationWindowOptions.h"
#include "stationgui/uStationWindowShift.h"

namespace {

// Plays a station's child by handing made-up JSON objects to TStationUpdate and TStationShift,
// then reads back phases, rows, counters and CSV; the later tests parse the window's command line.
// An update is first announced with Started, then takes each object itself before the shift is
// told with Took, and finally gets Ended. The shift refers to the caller's updates by address and
// reads their state from there, so each update must stay alive and in place while the shift is
// used. Took and Ended answer with a row index, or -1 when no row shows that update.
TJson StartObject(int attempt) {
  return {{"type", "start"}, {"attempt", attempt}};
}

// The value matters for some codes only, such as kVectorTable, where 0 and 1 lead to different
// phases; elsewhere the default 0 will do.
TJson Notification(int code, int value = 0) {
  return {{"type", "notification"}, {"code", code}, {"value", value}};
}

// The error code is passed as JSON so that a successful outcome can carry null. Outcome(20, 20,
// "Process cancelled!") gets final_code 10, because any exit status but 0 maps to 10, while
// error_code and exit_status both stay 20.
TJson Outcome(int exitStatus, const TJson& errorCode, const std::string& info) {
  return {{"type", "outcome"},
          {"final_code", exitStatus == 0 ? 0 : 10},
          {"error_code", errorCode},
          {"info", info},
          {"exit_status", exitStatus}};
}

// An update as the engine leaves it once its child ended.
void Finish(TStationUpdate& update, const TJson& outcome) {
  // The outcome goes in before the end is reported, since an update that ends without one counts
  // as failed.
  update.Take(outcome);
  update.Ended(JsonInt(outcome, "exit_status").value_or(1), "");
}

// The objects are fed in this order, and expected is the phase after the last of them.
struct TPhaseCase {
  const char* name;
  std::vector<TJson> objects;
  TShiftPhase expected;
};

// GoogleTest finds this function through the namespace of its argument and uses it to show the
// parameter; without it, the struct would be printed as raw bytes.
void PrintTo(const TPhaseCase& c, std::ostream* out) {
  *out << c.name;
}

class StationShiftPhase : public testing::TestWithParam<TPhaseCase> {};

TEST_P(StationShiftPhase, FollowsTheChildsObjects) {
  TStationUpdate update;
  update.sPort = "/dev/ttyUSB0";
  TStationShift shift;
  // With one update started, its row is 0, and Took must answer 0 for every object, including
  // those that leave the phase as it was.
  shift.Started(update, QDateTime::currentDateTimeUtc());
  for (const TJson& object : GetParam().objects) {
    update.Take(object);
    EXPECT_EQ(shift.Took(update, object), 0);
  }
  // Comparing the words instead of the enum values makes a failure readable.
  EXPECT_STREQ(PhaseWord(shift.Row(0).phase), PhaseWord(GetParam().expected));
}

// The same code can mean different phases, depending on what came before. A kClass ahead of
// kProgramming is identification, one after it is the restart check. kVectorTable with 0 stays in
// programming and with 1 moves on, while kProgress keeps the current phase, be it programming or
// format. The lambda turns each name into a part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Phases, StationShiftPhase,
    testing::Values(
        TPhaseCase{"nothing_yet", {}, TShiftPhase::kWaiting},
        TPhaseCase{"connecting", {StartObject(1)}, TShiftPhase::kWaiting},
        TPhaseCase{"class_read",
                   {StartObject(1), Notification(Notify::kClass, 26151)},
                   TShiftPhase::kIdentifying},
        TPhaseCase{"images_compared",
                   {StartObject(1), Notification(Notify::kClass), Notification(Notify::kInfo),
                    Notification(Notify::kCheckImage)},
                   TShiftPhase::kIdentifying},
        TPhaseCase{"programming",
                   {StartObject(1), Notification(Notify::kClass),
                    Notification(Notify::kProgramming), Notification(Notify::kProgress, 40)},
                   TShiftPhase::kProgramming},
        TPhaseCase{"vector_table_held_back",
                   {Notification(Notify::kProgramming), Notification(Notify::kVectorTable, 0)},
                   TShiftPhase::kProgramming},
        TPhaseCase{"vector_table_sent",
                   {Notification(Notify::kProgramming), Notification(Notify::kVectorTable, 1)},
                   TShiftPhase::kRestartCheck},
        TPhaseCase{"class_after_restart",
                   {Notification(Notify::kClass), Notification(Notify::kProgramming),
                    Notification(Notify::kClass)},
                   TShiftPhase::kRestartCheck},
        TPhaseCase{"format",
                   {Notification(Notify::kProgramming), Notification(Notify::kClass),
                    Notification(Notify::kFormat), Notification(Notify::kProgress, 80)},
                   TShiftPhase::kFormat},
        // A repeat begins at the start: waiting, and a class read then is an identification.
        TPhaseCase{"repeat_after_programming_error",
                   {Notification(Notify::kProgramming), Notification(Notify::kEchoMismatch, 3),
                    StartObject(2), Notification(Notify::kClass)},
                   TShiftPhase::kIdentifying},
        TPhaseCase{
            "outcome",
            {StartObject(1), Outcome(0, nullptr, "Update Travik V1.06 succesfully completed.")},
            TShiftPhase::kDone}),
    [](const testing::TestParamInfo<TPhaseCase>& info) { return std::string(info.param.name); });

TEST(StationShift, RowsKeepTheOrderInWhichPortsFirstAppeared) {
  std::vector<std::unique_ptr<TStationUpdate>> updates;
  TStationShift shift;
  // Each update is allocated on its own, so its address stays the same when the vector grows; the
  // shift still points to it.
  auto start = [&](const std::string& port) {
    updates.push_back(std::make_unique<TStationUpdate>());
    updates.back()->sPort = port;
    return shift.Started(*updates.back(), QDateTime::currentDateTimeUtc());
  };
  // A takes row 0 and B row 1; the second A returns to row 0, and C gets row 2. That makes three
  // rows for four entries.
  const auto a = start("A");
  const auto b = start("B");
  const auto again = start("A");
  const auto c = start("C");
  EXPECT_TRUE(a.bNewRow && b.bNewRow && c.bNewRow);
  EXPECT_FALSE(again.bNewRow);
  EXPECT_EQ(again.iRow, a.iRow);
  ASSERT_EQ(shift.RowCount(), 3);
  EXPECT_EQ(shift.Row(0).update, updates[2].get()) << "the row shows the port's latest update";
  EXPECT_EQ(shift.Row(1).update->sPort, "B");
  EXPECT_EQ(shift.Row(2).update->sPort, "C");
  EXPECT_EQ(shift.Entries().size(), 4u) << "every update stays in the shift";
  // The earlier update of A changes no row any more.
  EXPECT_EQ(shift.Took(*updates[0], Notification(Notify::kClass)), -1);
  EXPECT_EQ(shift.Took(*updates[2], Notification(Notify::kClass)), 0);
  // An update that was never announced with Started gets the same -1 as one that has lost its row
  // to a later update.
  const TStationUpdate unknown;
  EXPECT_EQ(shift.Took(unknown, Notification(Notify::kClass)), -1);
  EXPECT_EQ(shift.Ended(unknown), -1);
}

TEST(StationShift, CountsPassedFailedAndRunningUpdates) {
  std::vector<std::unique_ptr<TStationUpdate>> updates(5);
  TStationShift shift;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    updates[i] = std::make_unique<TStationUpdate>();
    // Five updates share three ports: P0, P1, P2, P0, P1. The counters go by update and not by
    // row, so they add up to 5 although the shift has 3 rows.
    updates[i]->sPort = "P" + std::to_string(i % 3);
    shift.Started(*updates[i], QDateTime::currentDateTimeUtc());
  }
  // Finish changes the update alone and the shift is not told, so Counts has to look at the
  // updates themselves. Numbers 0 and 2 pass, 1 and 3 fail, and 4 is still running.
  Finish(*updates[0], Outcome(0, nullptr, "ok"));
  Finish(*updates[1], Outcome(20, 20, "Process cancelled!"));
  Finish(*updates[2], Outcome(0, nullptr, "ok"));
  // A child that ended without its outcome failed.
  updates[3]->Ended(137, "");
  const TShiftCounts counts = shift.Counts();
  EXPECT_EQ(counts.passed, 2);
  EXPECT_EQ(counts.failed, 2);
  EXPECT_EQ(counts.running, 1);
}

TEST(StationShift, TimeLeftInMinutesAndSeconds) {
  // Milliseconds are rounded up to whole seconds: 59'001 becomes 60 s and shows as "1:00", and 1
  // ms still shows "0:01". 754'000 is 754 s, which is 12 times 60 plus 34. An unknown or negative
  // time gives an empty text, unlike 0.
  const std::vector<std::pair<std::optional<std::int64_t>, QString>> cases = {
      {std::nullopt, ""}, {-5, ""},         {0, "0:00"},       {1, "0:01"},
      {59'000, "0:59"},   {59'001, "1:00"}, {754'000, "12:34"}};
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(TimeLeftText(ms), text) << (ms ? *ms : -1);
  }
}

TEST(StationShift, CsvFieldsAreQuotedWhereTheyNeedIt) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"", ""},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"Process cancelled!", "Process cancelled!"},
      {"a, b", "\"a, b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" padded", "\" padded\""},
      {"padded ", "\"padded \""},
      // The summary opens in a spreadsheet program: what it would run as a formula is text.
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"-1", "'-1"}};
  for (const auto& [text, field] : cases) EXPECT_EQ(CsvField(text), field) << text.toStdString();
}

TEST(StationShift, SummaryHasOneRowPerUpdate) {
  TStationUpdate passed;
  passed.sPort = "/dev/ttyUSB0";
  passed.sSerial = "A10K7Q2X";
  TStationUpdate failed;
  failed.sPort = "rfc2217://bench-7:4001";
  TStationUpdate running;
  running.sPort = "/dev/ttyUSB0";
  TStationShift shift;
  const QDateTime start = QDateTime::fromString("2026-12-16T07:10:03.250Z", Qt::ISODateWithMs);
  for (TStationUpdate* update : {&passed, &failed, &running}) shift.Started(*update, start);

  const TJson image = {{"type", "notification"},
                       {"code", Notify::kProgramming},
                       {"value", 1},
                       {"image", {{"name", "Travik"}, {"version", "1.06"}, {"sha256", "2a02ff"}}}};
  for (const TJson& object : {image, Outcome(0, nullptr, "Update Travik V1.06 completed.")}) {
    passed.Take(object);
    shift.Took(passed, object);
  }
  passed.Ended(0, "");
  // A text with a comma and quotes, as an error text naming a port could have.
  const TJson outcome = Outcome(10, 10, "Aborted because serial port \"a,b\" is not ready!");
  failed.Take(outcome);
  shift.Took(failed, outcome);
  failed.Ended(10, "");

  QString text;
  QTextStream out(&text);
  shift.WriteCsv(out);
  out.flush();
  const QStringList rows = text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(rows.size(), 5) << text.toStdString();
  EXPECT_EQ(rows[0],
            "port,serial,result,error_code,text,image_name,image_version,image_sha256,start_utc,"
            "duration_ms,job");
  const QString stamp = QStringLiteral(",2026-12-16T07:10:03.250Z,");
  EXPECT_TRUE(rows[1].startsWith(
      "/dev/ttyUSB0,A10K7Q2X,passed,,Update Travik V1.06 completed.,Travik,1.06,2a02ff" + stamp))
      << rows[1].toStdString();
  EXPECT_TRUE(rows[2].startsWith(
      "rfc2217://bench-7:4001,,failed,10,\"Aborted because serial port \"\"a,b\"\" is not "
      "ready!\",,," +
      stamp))
      << rows[2].toStdString();
  EXPECT_TRUE(rows[3].startsWith("/dev/ttyUSB0,,running,,,,,")) << rows[3].toStdString();
  EXPECT_EQ(rows[4], "");
  // The duration is the update's own, in whole milliseconds; no job, the last column is empty.
  EXPECT_EQ(rows[1].section(',', -2, -2).toLongLong(), passed.DurationMs());
  EXPECT_TRUE(rows[1].endsWith(QLatin1Char(','))) << rows[1].toStdString();

  // Under a job every row names it last, quoted where it needs it.
  QString withJob;
  QTextStream jobOut(&withJob);
  shift.WriteCsv(jobOut, QStringLiteral("Line 3, Travik 1.07"));
  jobOut.flush();
  const QStringList jobRows = withJob.split(QStringLiteral("\r\n"));
  ASSERT_EQ(jobRows.size(), 5) << withJob.toStdString();
  EXPECT_EQ(jobRows[0], rows[0]);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(jobRows[i], rows[i] + QStringLiteral("\"Line 3, Travik 1.07\""))
        << jobRows[i].toStdString();
  }
}

// The command line of the window program.
struct TOptionsCase {
  const char* name;
  QStringList args;
  const char* error;  // part of the usage error; nullptr: accepted
};

void PrintTo(const TOptionsCase& c, std::ostream* out) {
  *out << c.name;
}

// The parameterized cases run in the suite "CommandLine/StationWindowOptions", apart from the
// plain TEST cases below that use the same name. A test filter has to cover both to run them all.
class StationWindowOptions : public testing::TestWithParam<TOptionsCase> {};

TEST_P(StationWindowOptions, UsageErrors) {
  QStringList arguments = {"travik-station-gui"};
  arguments += GetParam().args;
  const TStationWindowParse parse = ParseStationWindowArguments(arguments);
  // Accepted cases expect options; refused ones expect none, and a message containing the given
  // part.
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(parse.options.has_value()) << parse.sError;
  } else {
    EXPECT_FALSE(parse.options.has_value());
    EXPECT_NE(parse.sError.find(GetParam().error), std::string::npos) << parse.sError;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, StationWindowOptions,
    testing::Values(
        TOptionsCase{"nothing", {}, nullptr},
        TOptionsCase{"ports_and_watch", {"--port", "A", "--watch", "--yes"}, nullptr},
        TOptionsCase{"port_twice", {"--port", "A", "--port", "A"}, "given twice"},
        TOptionsCase{"empty_port", {"--port", ""}, "needs a port name"},
        TOptionsCase{"url_without_port", {"--port", "rfc2217://bench"}, "rfc2217://bench"},
        TOptionsCase{"unknown_argument", {"tty"}, "unknown argument \"tty\""},
        TOptionsCase{"unknown_option", {"--all"}, "all"},
        TOptionsCase{"watch_dir_alone", {"--watch-dir", "/tmp"}, "--watch-dir needs --watch"},
        TOptionsCase{"record_and_no_record", {"--record", "r.jsonl", "--no-record"}, "not both"},
        TOptionsCase{"max_repeats_word", {"--max-repeats", "many"}, "--max-repeats"},
        TOptionsCase{"empty_file", {"--file", ""}, "--file"},
        TOptionsCase{"net_margin_too_large", {"--net-margin", "10001"}, "--net-margin"},
        TOptionsCase{"missing_ports_file", {"--ports-file", "/nonexistent/ports"}, "--ports-file"},
        // Whether the job watches is known once the set-up has read it.
        TOptionsCase{"job_with_watch_dir", {"--job", "j.toml", "--watch-dir", "/tmp"}, nullptr},
        TOptionsCase{"empty_job", {"--job", ""}, "--job needs the name of a job file"}),
    [](const testing::TestParamInfo<TOptionsCase>& info) { return std::string(info.param.name); });

TEST(StationWindowOptions, TakesWhatTheTerminalStationTakes) {
  const TStationWindowParse parse = ParseStationWindowArguments(
      {"travik-station-gui", "--port", "/dev/ttyUSB0", "--port", "socket://[::1]:4001", "--watch",
       "--watch-dir", "/dev/serial/by-id", "--yes", "--max-repeats", "0", "--record", "r.jsonl",
       "--net-margin", "250", "mf:+", "CC:-"});
  ASSERT_TRUE(parse.options.has_value()) << parse.sError;
  const TStationWindowOptions& o = *parse.options;
  // Watching is kept in bWatch beside the station's options, so the mode stays kPorts even with
  // --watch given.
  EXPECT_EQ(o.station.mode, TStationMode::kPorts);
  EXPECT_EQ(o.station.ports, (std::vector<std::string>{"/dev/ttyUSB0", "socket://[::1]:4001"}));
  EXPECT_TRUE(o.bWatch);
  EXPECT_EQ(o.station.sWatchDir, "/dev/serial/by-id");
  EXPECT_TRUE(o.station.bYes);
  EXPECT_EQ(o.station.iMaxRepeats, 0);
  EXPECT_EQ(o.station.sRecord, "r.jsonl");
  EXPECT_FALSE(o.station.bNoRecord);
  EXPECT_EQ(o.station.iNetMarginMs, 250);
  EXPECT_EQ(o.station.params, (std::vector<std::string>{"travik-station-gui", "mf:+", "CC:-"}));
  EXPECT_FALSE(o.station.sFile.has_value());

  // Without arguments, the window falls back to the same repeat limit as the terminal station.
  const TStationWindowParse plain = ParseStationWindowArguments({"travik-station-gui"});
  ASSERT_TRUE(plain.options.has_value());
  EXPECT_EQ(plain.options->station.iMaxRepeats, kStationDefaultMaxRepeats);
  EXPECT_FALSE(plain.options->bWatch);
  EXPECT_FALSE(plain.options->station.bYes);
  EXPECT_TRUE(plain.options->station.ports.empty());
}

TEST(StationWindowOptions, HelpAndVersion) {
  for (const auto& [argument, mode] :
       {std::pair{"--help", TStationMode::kHelp}, std::pair{"--version", TStationMode::kVersion}}) {
    const TStationWindowParse parse =
        ParseStationWindowArguments({"travik-station-gui", argument, "mf:+"});
    ASSERT_TRUE(parse.options.has_value()) << argument;
    EXPECT_EQ(parse.options->station.mode, mode) << argument;
  }
  const TStationWindowParse parse = ParseStationWindowArguments({"travik-station-gui", "--help"});
  for (const char* option : {"--job", "--port", "--watch", "--watch-dir", "--file", "--yes",
                             "--max-repeats", "--record", "--no-record", "--net-margin"}) {
    EXPECT_NE(parse.sHelp.find(option), std::string::npos) << option;
  }
}

// The window reads its command line before any QCoreApplication exists, when the parser knows no
// name for the program: the help names it all the same, not the path it was started from.
TEST(StationWindowOptions, HelpNamesTheProgram) {
  const TStationWindowParse parse =
      ParseStationWindowArguments({"/opt/travik/bin/travik-station-gui", "--help"});
  EXPECT_EQ(parse.sHelp.rfind("Usage: travik-station-gui [--port NAME]...", 0), 0u) << parse.sHelp;
  EXPECT_NE(parse.sHelp.find("travik-station-gui {--help | --version}"), std::string::npos)
      << parse.sHelp;
  // The first and last texts are what Qt's parser puts in a usage line of its own making; the
  // spelled-out usage must replace them.
  for (const char* absent : {"<executable_name>", "/opt/travik", "[options]"}) {
    EXPECT_EQ(parse.sHelp.find(absent), std::string::npos) << absent;
  }
}

// Only Linux has a folder where the devices of plugged-in ports appear; on Windows the window
// refuses --watch-dir as the terminal station does.
TEST(StationWindowOptions, WatchDirIsForLinux) {
  // The same arguments go through both parsers, so the two programs are held to one behaviour: the
  // identical error text on Windows, the identical folder elsewhere.
  const QStringList tail = {"--watch", "--watch-dir", "/dev/serial/by-id"};
  const TStationWindowParse window =
      ParseStationWindowArguments(QStringList{"travik-station-gui"} + tail);
  const TStationParse station = ParseStationArguments(QStringList{"travik-station"} + tail);
#ifdef _WIN32
  EXPECT_FALSE(window.options.has_value());
  EXPECT_NE(window.sError.find("--watch-dir is for Linux"), std::string::npos) << window.sError;
  EXPECT_EQ(window.sError, station.sError);
#else
  ASSERT_TRUE(window.options.has_value()) << window.sError;
  ASSERT_TRUE(station.options.has_value()) << station.sError;
  EXPECT_EQ(window.options->station.sWatchDir, "/dev/serial/by-id");
  EXPECT_EQ(station.options->sWatchDir, "/dev/serial/by-id");
#endif
}

}  // namespace
