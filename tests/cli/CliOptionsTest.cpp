/*
 * Checks how the command line becomes options, and how a job file's settings are merged into them,
 * without starting the program or opening a port. Argument lists go through ParseCliArguments,
 * which yields either filled options or an error text; the job tests then hand a copy of those
 * options to ApplyJob, which fills in what the job fixes or refuses with its own error. Valid,
 * invalid and job cases are tables of named rows run by parameterized tests, while the remaining
 * tests cover records, margins, help and raw bytes. Error texts are compared too, so rewording a
 * message can break a row here.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "cli/uCliOptions.h"

namespace {

// Puts the program name in front of the given words, because the parser receives the whole
// argument vector and element 0 is not an option. Args({}) is therefore a list of one element,
// which is how the "Nothing" case stands for a call without arguments.
QStringList Args(std::initializer_list<const char*> words) {
  QStringList list{"travik-update"};
  for (const char* w : words) list << w;
  return list;
}

// Rows fill this struct by position, so a field added or moved in the middle shifts the values of
// every row below it. The two neighbouring bools would swap meaning without a compile error.
struct TValidCase {
  const char* name;
  QStringList args;
  TCliMode mode;
  std::string sPort;
  // Empty means that --file was not given; this is distinct from an empty name, which the invalid
  // table expects to be refused.
  std::optional<std::string> sFile;
  bool bReadInfo;
  bool bYes;
  // An optional, so that "not given" stays apart from an explicit 0: PortOnly expects an empty
  // value, ZeroRepeats expects 0.
  std::optional<int> iMaxRepeats;
  bool bJson;
  // The expected switches in the order given, without the program name, which the test puts in
  // front itself.
  std::vector<std::string> switches;
  // Found by GoogleTest through argument-dependent lookup; without it a failing row would be shown
  // as a dump of the struct's bytes rather than by its name.
  friend void PrintTo(const TValidCase& c, std::ostream* os) { *os << c.name; }
};

class CliOptionsValid : public testing::TestWithParam<TValidCase> {};

// One body checks each row against all of the expected fields, so a row also proves that options
// it does not mention keep their defaults. The ASSERT has to come before the dereference, since
// reading an empty optional is undefined.
TEST_P(CliOptionsValid, Parses) {
  const TValidCase& c = GetParam();
  const TCliParse parse = ParseCliArguments(c.args);
  ASSERT_TRUE(parse.options.has_value()) << parse.sError;
  const TCliOptions& o = *parse.options;
  EXPECT_EQ(o.mode, c.mode);
  EXPECT_EQ(o.sPort, c.sPort);
  EXPECT_EQ(o.sFile, c.sFile);
  EXPECT_EQ(o.bReadInfo, c.bReadInfo);
  EXPECT_EQ(o.bYes, c.bYes);
  EXPECT_EQ(o.iMaxRepeats, c.iMaxRepeats);
  EXPECT_EQ(o.bJson, c.bJson);
  // The parsed params keep the program name at index 0, followed by the switches. For
  // SwitchesBeforeOptions the expected list is travik-update, cf:-, cp:-, ci:-, although --port p
  // stands between the first two on the command line.
  std::vector<std::string> params{"travik-update"};
  params.insert(params.end(), c.switches.begin(), c.switches.end());
  EXPECT_EQ(o.params, params);
}

// In these rows {} stands for an empty optional or an empty switch list, depending on its
// position. Each row's name becomes part of the test name, so it must be unique in the table and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, CliOptionsValid,
    testing::Values(
        TValidCase{"PortOnly",
                   Args({"--port", "/dev/pts/4"}),
                   TCliMode::kUpdate,
                   "/dev/pts/4",
                   {},
                   false,
                   false,
                   {},
                   false,
                   {}},
        TValidCase{"Everything",
                   Args({"--port=ttyUSB0", "--file", "a b.txt", "--read-info", "--yes",
                         "--max-repeats", "3", "--json", "CC:-", "f:+", "upid:12", "mf:+"}),
                   TCliMode::kUpdate,
                   "ttyUSB0",
                   std::string("a b.txt"),
                   true,
                   true,
                   3,
                   true,
                   {"CC:-", "f:+", "upid:12", "mf:+"}},
        TValidCase{"SwitchesBeforeOptions",
                   Args({"cf:-", "--port", "p", "cp:-", "ci:-"}),
                   TCliMode::kUpdate,
                   "p",
                   {},
                   false,
                   false,
                   {},
                   false,
                   {"cf:-", "cp:-", "ci:-"}},
        TValidCase{"ZeroRepeats",
                   Args({"--port", "p", "--max-repeats", "0"}),
                   TCliMode::kUpdate,
                   "p",
                   {},
                   false,
                   false,
                   0,
                   false,
                   {}},
        TValidCase{"SwitchKeyAlone",
                   Args({"--port", "p", "cc:"}),
                   TCliMode::kUpdate,
                   "p",
                   {},
                   false,
                   false,
                   {},
                   false,
                   {"cc:"}},
        TValidCase{"ListPorts",
                   Args({"--list-ports"}),
                   TCliMode::kListPorts,
                   "",
                   {},
                   false,
                   false,
                   {},
                   false,
                   {}},
        TValidCase{"Overview",
                   Args({"--overview"}),
                   TCliMode::kOverview,
                   "",
                   {},
                   false,
                   false,
                   {},
                   false,
                   {}},
        TValidCase{"Help", Args({"--help"}), TCliMode::kHelp, "", {}, false, false, {}, false, {}},
        TValidCase{"Version",
                   Args({"--version"}),
                   TCliMode::kVersion,
                   "",
                   {},
                   false,
                   false,
                   {},
                   false,
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The update record: the default file, a file of the user's choice, or none.
TEST(CliOptionsRecord, DefaultFileOtherFileOrNone) {
  // The path is empty both for the default record and for --no-record; the flag is what tells
  // these two apart, so each row states both.
  struct TCase {
    QStringList args;
    std::optional<std::string> sRecordPath;
    bool bNoRecord;
  };
  // Covers the separate and the "=" form of --record, a path with a space in it, and the option
  // standing before --port.
  for (const TCase& c :
       {TCase{Args({"--port", "p"}), {}, false},
        TCase{Args({"--port", "p", "--record", "/srv/line 3.jsonl"}),
              std::string("/srv/line 3.jsonl"), false},
        TCase{Args({"--record=r.jsonl", "--port", "p", "mf:+"}), std::string("r.jsonl"), false},
        TCase{Args({"--port", "p", "--no-record"}), {}, true}}) {
    const TCliParse parse = ParseCliArguments(c.args);
    ASSERT_TRUE(parse.options.has_value()) << parse.sError;
    EXPECT_EQ(parse.options->sRecordPath, c.sRecordPath) << c.args.join(' ').toStdString();
    EXPECT_EQ(parse.options->bNoRecord, c.bNoRecord) << c.args.join(' ').toStdString();
  }
}

// The margin of a serial server's port: the port layer's default unless given, 0 to 10 s.
TEST(CliOptionsNetMargin, DefaultOrGiven) {
  // Only the first element spells out the pair type; the loop's list type is deduced from it and
  // the braced elements after it are converted. An absent margin must stay nullopt, not 0, because
  // 0 is itself a margin one may ask for. 10000 is the largest value accepted, and its neighbour
  // 10001 is refused in the invalid table.
  for (const auto& [args, expected] :
       {std::pair<QStringList, std::optional<int>>{Args({"--port", "socket://h:1"}), std::nullopt},
        {Args({"--port", "socket://h:1", "--net-margin", "0"}), 0},
        {Args({"--port", "rfc2217://h:1", "--net-margin=250"}), 250},
        {Args({"--port", "rfc2217://h:1", "--net-margin", "10000"}), 10000}}) {
    const TCliParse parse = ParseCliArguments(args);
    ASSERT_TRUE(parse.options.has_value()) << parse.sError;
    EXPECT_EQ(parse.options->iNetMarginMs, expected) << args.join(' ').toStdString();
  }
}

struct TInvalidCase {
  const char* name;
  QStringList args;
  // Only a fragment is matched, so the rest of the message may change. Where a value is at fault
  // the fragment includes its quotes, as in "-1", which shows that the message repeats what the
  // user typed.
  const char* sErrorPart;  // a word the message must contain
  friend void PrintTo(const TInvalidCase& c, std::ostream* os) { *os << c.name; }
};

class CliOptionsInvalid : public testing::TestWithParam<TInvalidCase> {};

// Both halves matter: a refused line must leave no options that a caller could act on, and it must
// give a reason that names the culprit.
TEST_P(CliOptionsInvalid, IsUsageError) {
  const TInvalidCase& c = GetParam();
  const TCliParse parse = ParseCliArguments(c.args);
  EXPECT_FALSE(parse.options.has_value());
  EXPECT_NE(parse.sError.find(c.sErrorPart), std::string::npos) << parse.sError;
}

// Modes exclude each other, and the modes that only print something accept no further option or
// switch. A value such as -1 after --max-repeats must be read as that option's value and refused
// as a number, not reported as an unknown option.
INSTANTIATE_TEST_SUITE_P(
    Table, CliOptionsInvalid,
    testing::Values(
        TInvalidCase{"Nothing", Args({}), "--port"},
        TInvalidCase{"UnknownOption", Args({"--port", "p", "--force"}), "force"},
        TInvalidCase{"PortWithoutValue", Args({"--port"}), "port"},
        TInvalidCase{"TwoModes", Args({"--port", "p", "--list-ports"}), "exactly one"},
        TInvalidCase{"OverviewAndList", Args({"--overview", "--list-ports"}), "exactly one"},
        TInvalidCase{"ListWithJson", Args({"--list-ports", "--json"}), "no further"},
        TInvalidCase{"OverviewWithSwitch", Args({"--overview", "mf:+"}), "no further"},
        TInvalidCase{"RepeatsNotNumber", Args({"--port", "p", "--max-repeats", "x"}), "\"x\""},
        TInvalidCase{"RepeatsNegative", Args({"--port", "p", "--max-repeats", "-1"}), "\"-1\""},
        TInvalidCase{"NotASwitch", Args({"--port", "p", "xx:-"}), "\"xx:-\""},
        TInvalidCase{"PortAsPositional", Args({"/dev/ttyUSB0"}), "/dev/ttyUSB0"},
        // An unset shell variable: no file is named, and the built-in image must not stand in.
        TInvalidCase{"EmptyFileName", Args({"--port", "p", "--file", ""}), "--file"},
        TInvalidCase{"EmptyFileNameAfterEquals", Args({"--port", "p", "--file="}), "--file"},
        TInvalidCase{"RecordAndNoRecord", Args({"--port", "p", "--record", "r", "--no-record"}),
                     "not both"},
        TInvalidCase{"RecordEmpty", Args({"--port", "p", "--record="}), "--record"},
        TInvalidCase{"RecordWithoutValue", Args({"--port", "p", "--record"}), "record"},
        TInvalidCase{"ListWithRecord", Args({"--list-ports", "--record", "r"}), "no further"},
        TInvalidCase{"OverviewWithNoRecord", Args({"--overview", "--no-record"}), "no further"},
        // A serial server's port that is malformed is never taken for a device path.
        TInvalidCase{"UrlWithoutPort", Args({"--port", "rfc2217://bench-7"}), "no port"},
        TInvalidCase{"UrlUnknownScheme", Args({"--port", "ssh://bench-7:22"}), "unknown scheme"},
        TInvalidCase{"UrlPortOutOfRange", Args({"--port=socket://bench-7:0"}), "out of range"},
        TInvalidCase{"NetMarginNegative", Args({"--port", "p", "--net-margin", "-1"}), "\"-1\""},
        TInvalidCase{"NetMarginTooLong", Args({"--port", "p", "--net-margin=10001"}), "10000"},
        TInvalidCase{"NetMarginNotNumber", Args({"--port", "p", "--net-margin", "1s"}), "\"1s\""},
        TInvalidCase{"ListWithNetMargin", Args({"--list-ports", "--net-margin", "50"}),
                     "no further"}),
    [](const auto& info) { return std::string(info.param.name); });

// With --json even a usage error ends with the outcome object: the parse says whether it was given.
TEST(CliOptionsJson, KnownAlsoForAUsageError) {
  // Each row is a usage error, as the loop asserts, so only bJson differs. In the first row --port
  // lacks its value and --json must still be noticed. In the last row "--" ends the options, so
  // the --json after it is a plain argument and does not count.
  const struct {
    QStringList args;
    bool bJson;
  } cases[] = {
      {Args({"--json", "--port"}), true},
      {Args({"--port", "p", "--json", "--force"}), true},
      {Args({"--json", "--list-ports"}), true},
      {Args({"--port", "p", "--force"}), false},
      {Args({"--port", "p", "--", "--json"}), false},
  };
  for (const auto& c : cases) {
    const TCliParse parse = ParseCliArguments(c.args);
    EXPECT_FALSE(parse.options.has_value()) << c.args.join(' ').toStdString();
    // The flag is read from the parse result itself, because the options that would otherwise
    // carry it are empty after an error.
    EXPECT_EQ(parse.bJson, c.bJson) << c.args.join(' ').toStdString();
  }
}

// The help names the program, not the path it was started from.
TEST(CliOptionsHelp, NamesTheProgram) {
  // The list is built by hand here instead of with Args, since the test needs a full path as
  // element 0.
  const TCliParse parse = ParseCliArguments({"/opt/travik/bin/travik-update", "--help"});
  // rfind with start position 0 can match only at the beginning, so this tests for a prefix:
  // nothing may come before the usage line.
  EXPECT_EQ(parse.sHelp.rfind("Usage: travik-update --port NAME", 0), 0u) << parse.sHelp;
  EXPECT_EQ(parse.sHelp.find("/opt/travik"), std::string::npos) << parse.sHelp;
  for (const char* line : {"travik-update --list-ports", "travik-update --overview",
                           "travik-update --version", "--file <PATH>", "--json"}) {
    EXPECT_NE(parse.sHelp.find(line), std::string::npos) << line;
  }
}

// Arguments are bytes: whatever they are, the options hold exactly the bytes given.
TEST(CliArguments, BytesComeBackAsGiven) {
  // Several of these names are not valid UTF-8. An ordinary decode into a QString would put
  // replacement characters in their place, and the file or device named by the original bytes
  // could no longer be found. The valid ones show that normal names survive the same route.
  const std::string names[] = {
      "update.txt",
      "/tmp/Übergabe/prüfung €.txt",
      "\xF0\x9F\x93\x81",
      "upd\xE4te.txt",
      "\xFF\xFE",
      "\xED\xA0\x80",
      "\xC3",
      "a\xC3(b",
      "\xF4\x90\x80\x80",
  };
  for (const std::string& name : names) {
    // The array has no null pointer at its end, so the count of 5 passed below is what bounds the
    // reading.
    const char* argv[] = {"travik-update", "--port", name.c_str(), "--file", name.c_str()};
    const QStringList arguments = ArgumentsFromBytes(5, argv);
    ASSERT_EQ(arguments.size(), 5);
    // First the round trip alone, from bytes to QString and back, then the same name through the
    // parser. If both fail the conversion is at fault; if only the later checks fail, the parser
    // is.
    EXPECT_EQ(ArgumentBytes(arguments[2]), name);
    const TCliParse parse = ParseCliArguments(arguments);
    ASSERT_TRUE(parse.options.has_value()) << parse.sError;
    EXPECT_EQ(parse.options->sPort, name);
    EXPECT_EQ(parse.options->sFile, name);
  }
}

// The SHA-256 of a job file as a station passes it to its updates.
constexpr const char* kStationJobSha256 =
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
// The same 64 digits in capitals, used to show that the parser folds the hash to lowercase.
// Without the folding, a comparison with a lowercase hash would fail for the same value.
constexpr const char* kStationJobSha256Upper =
    "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

// --job FILE takes the place of --port: the port may come from the job.
TEST(CliOptionsJob, ParsedWithOrWithoutPort) {
  // With a job the parser accepts a missing port and leaves sPort empty. Whether a port exists at
  // all can only be decided once the job is read, so that check falls to ApplyJob, as the NoPort
  // row shows.
  TCliParse parse = ParseCliArguments(Args({"--job", "line3.toml", "--yes"}));
  ASSERT_TRUE(parse.options.has_value()) << parse.sError;
  EXPECT_EQ(parse.options->mode, TCliMode::kUpdate);
  EXPECT_EQ(parse.options->sJob, "line3.toml");
  EXPECT_EQ(parse.options->sPort, "");
  parse = ParseCliArguments(Args({"--job", "line3.toml", "--port", "p"}));
  ASSERT_TRUE(parse.options.has_value()) << parse.sError;
  EXPECT_EQ(parse.options->sPort, "p");
  // An empty job name is refused like an empty --file, with the whole message compared.
  EXPECT_EQ(ParseCliArguments(Args({"--job", ""})).sError,
            "--job needs the name of a job file, not \"\"");
  // A job counts as an update, so it cannot be combined with a mode that only lists ports.
  EXPECT_FALSE(ParseCliArguments(Args({"--job", "j", "--list-ports"})).options.has_value());
  // What a station passes with the job: the job file's hash, lowercase whatever was given.
  parse = ParseCliArguments(
      Args({"--job", "j.toml", "--job-sha256", kStationJobSha256Upper, "--port", "p"}));
  ASSERT_TRUE(parse.options.has_value()) << parse.sError;
  EXPECT_EQ(parse.options->sJobSha256, std::string(64, 'b'));
  EXPECT_EQ(ParseCliArguments(Args({"--port", "p", "--job-sha256", kStationJobSha256})).sError,
            "--job-sha256 needs --job FILE");
  EXPECT_EQ(ParseCliArguments(Args({"--job", "j", "--job-sha256", "9f2c"})).sError,
            "--job-sha256 needs the 64 hex digits of a SHA-256");
}

// The job's settings, and a usage error naming both when the command line gives one of them too.
struct TApplyJobCase {
  // The args must parse without error, since the test asserts that before it applies the job; a
  // row for a parse error belongs in the invalid table.
  const char* name;
  QStringList args;
  TJob job;
  std::string sError;  // empty: applied
  friend void PrintTo(const TApplyJobCase& c, std::ostream* os) { *os << c.name; }
};

class CliOptionsApplyJob : public testing::TestWithParam<TApplyJobCase> {};

// Builds a job with path, name and image hash set, then lets the row change it; the change runs
// last and may override these values. The parameter is a plain function pointer, so the lambdas
// passed in cannot capture anything. sPath deliberately differs from the j.toml of the command
// lines: the expected errors name the file as the user typed it, not this path.
TJob JobWith(void (*change)(TJob&)) {
  TJob job;
  job.sPath = "/srv/jobs/line3.toml";
  job.sName = "Line 3";
  job.sImageSha256 = std::string(64, 'a');
  change(job);
  return job;
}

// ApplyJob reports success by its return value and the reason through the error argument, and the
// two must agree: true with an untouched, empty text, or false with exactly the row's message. It
// fills in the options it is given, hence the copy taken from the const parse result.
TEST_P(CliOptionsApplyJob, RefusesWhatIsGivenTwice) {
  const TApplyJobCase& c = GetParam();
  const TCliParse parse = ParseCliArguments(c.args);
  ASSERT_TRUE(parse.options.has_value()) << parse.sError;
  TCliOptions options = *parse.options;
  std::string error;
  EXPECT_EQ(ApplyJob(c.job, options, error), c.sError.empty());
  EXPECT_EQ(error, c.sError);
}

// Fixes nothing but the image hash, so it leaves switches, repeats, margin and port to the command
// line. It also names no image, yet the File row still expects --file to be refused: a job without
// an image means the built-in one, not a free choice.
const TJob kPlainJob = JobWith([](TJob&) {});

// The Switches row calls emplace() to get a list that is present but empty; that already fixes the
// switches to none, so cc:- is refused, while the plain job lets mf:+ through. The rows with
// --job-sha256 are updates started by a station: for them --port is required and allowed even when
// the job names ports, but the job's other settings stay fixed.
INSTANTIATE_TEST_SUITE_P(
    Table, CliOptionsApplyJob,
    testing::Values(
        TApplyJobCase{"Plain", Args({"--job", "j.toml", "--port", "p", "mf:+"}), kPlainJob, ""},
        TApplyJobCase{"File", Args({"--job", "j.toml", "--port", "p", "--file", "u.txt"}),
                      kPlainJob, "--file is fixed by the job \"j.toml\""},
        TApplyJobCase{"Switches", Args({"--job", "j.toml", "--port", "p", "cc:-"}),
                      JobWith([](TJob& j) { j.switches.emplace(); }),
                      "the switch \"cc:-\" is fixed by the job \"j.toml\""},
        TApplyJobCase{"MaxRepeats", Args({"--job", "j.toml", "--port", "p", "--max-repeats", "1"}),
                      JobWith([](TJob& j) { j.iMaxRepeats = 3; }),
                      "--max-repeats is fixed by the job \"j.toml\""},
        TApplyJobCase{"NetMargin", Args({"--job", "j.toml", "--port", "p", "--net-margin", "50"}),
                      JobWith([](TJob& j) { j.iNetMarginMs = 100; }),
                      "--net-margin is fixed by the job \"j.toml\""},
        TApplyJobCase{"Port", Args({"--job", "j.toml", "--port", "p"}),
                      JobWith([](TJob& j) { j.ports = {"/dev/ttyUSB0"}; }),
                      "--port is fixed by the job \"j.toml\""},
        TApplyJobCase{"NoPort", Args({"--job", "j.toml"}), kPlainJob,
                      "give --port NAME: the job \"j.toml\" names no port"},
        TApplyJobCase{"TwoPorts", Args({"--job", "j.toml"}), JobWith([](TJob& j) {
                        // Without --port a single entry would be taken as the port, but two leave
                        // no way to choose, so the job is refused and the message gives the count,
                        // 2.
                        j.ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
                      }),
                      "the job \"j.toml\" is for travik-station: it names 2 ports"},
        TApplyJobCase{"PortsFile", Args({"--job", "j.toml", "--port", "p"}),
                      JobWith([](TJob& j) { j.sPortsFile = "/srv/jobs/ports.txt"; }),
                      "the job \"j.toml\" is for travik-station: it names its ports in a "
                      "ports_file"},
        TApplyJobCase{"Watch", Args({"--job", "j.toml", "--port", "p"}),
                      JobWith([](TJob& j) { j.bWatch = true; }),
                      "the job \"j.toml\" is for travik-station: it names the loggers as they are "
                      "plugged in"},
        // One of a station's updates: the port is the one the station took from the job's.
        TApplyJobCase{
            "StationsLogger",
            Args({"--job", "j.toml", "--job-sha256", kStationJobSha256, "--port", "/dev/ttyUSB1"}),
            JobWith([](TJob& j) {
              // The same two ports as in TwoPorts, now accepted, because --job-sha256 marks the
              // update as a station's and --port says which of the two it is for.
              j.ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
            }),
            ""},
        TApplyJobCase{
            "StationsWatch",
            Args({"--job", "j.toml", "--job-sha256", kStationJobSha256, "--port", "/dev/ttyUSB1"}),
            JobWith([](TJob& j) { j.bWatch = true; }), ""},
        TApplyJobCase{"StationsUpdateWithoutPort",
                      Args({"--job", "j.toml", "--job-sha256", kStationJobSha256}),
                      JobWith([](TJob& j) { j.ports = {"/dev/ttyUSB0"}; }),
                      "--job-sha256 needs --port NAME: the logger of the station's update"},
        TApplyJobCase{"StationsUpdateStillFixesRepeats",
                      Args({"--job", "j.toml", "--job-sha256", kStationJobSha256, "--port", "p",
                            "--max-repeats", "1"}),
                      JobWith([](TJob& j) { j.iMaxRepeats = 3; }),
                      "--max-repeats is fixed by the job \"j.toml\""}),
    [](const auto& info) { return std::string(info.param.name); });

// What the job fixes replaces the defaults; the command line keeps what the job leaves open.
TEST(CliOptionsJob, TakesTheJobsSettings) {
  // Sets each setting that ApplyJob can copy, with values unlike the defaults, so that one left
  // out would show up below.
  TJob job = JobWith([](TJob& j) {
    j.sImage = "/srv/jobs/travik.txt";
    j.switches = std::vector<std::string>{"mf:+", "cc:-"};
    j.iMaxRepeats = 2;
    j.iNetMarginMs = 250;
    j.ports = {"rfc2217://bench-7:4001"};
  });
  // No --port, --file or switch is given here, since the job fixes them and a repeat would be
  // refused. The port can then only come from the job's single entry.
  const TCliParse parse = ParseCliArguments(Args({"--job", "j.toml", "--yes", "--json"}));
  ASSERT_TRUE(parse.options.has_value()) << parse.sError;
  TCliOptions options = *parse.options;
  std::string error;
  ASSERT_TRUE(ApplyJob(job, options, error)) << error;
  EXPECT_EQ(options.sFile, "/srv/jobs/travik.txt");
  // The job's switches go in behind the program name, in the job's order, so params has the same
  // shape as when the switches come from the command line.
  EXPECT_EQ(options.params, (std::vector<std::string>{"travik-update", "mf:+", "cc:-"}));
  EXPECT_EQ(options.iMaxRepeats, 2);
  EXPECT_EQ(options.iNetMarginMs, 250);
  EXPECT_EQ(options.sPort, "rfc2217://bench-7:4001");
  // The job sets neither --yes nor --json, so applying it must not reset them.
  EXPECT_TRUE(options.bYes);
  EXPECT_TRUE(options.bJson);
  // The job itself stays with the options, so that later steps can still reach its name and
  // approved hash.
  ASSERT_TRUE(options.job.has_value());
  EXPECT_EQ(options.job->sName, "Line 3");

  // Left open by the job: the command line's values stay; the built-in image.
  TCliOptions open =
      *ParseCliArguments(Args({"--job", "j.toml", "--port", "p", "--max-repeats", "4", "mf:+"}))
           .options;
  // The plain job fixes neither repeats, switches nor port, so 4, mf:+ and p must come through
  // unchanged. The error string is reused from above and is still empty if the first call
  // succeeded.
  ASSERT_TRUE(ApplyJob(kPlainJob, open, error)) << error;
  EXPECT_FALSE(open.sFile.has_value());
  EXPECT_EQ(open.iMaxRepeats, 4);
  EXPECT_EQ(open.params, (std::vector<std::string>{"travik-update", "mf:+"}));
  EXPECT_EQ(open.sPort, "p");
}

}  // namespace
