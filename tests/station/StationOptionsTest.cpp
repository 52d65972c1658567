// travik-station's command line: names are bytes, and the values are checked as travik-update
// checks them, so that a bad value is refused once instead of by every child.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <fstream>
#include <vector>

#include "cli/uCliOptions.h"
#include "station/uStationEngine.h"
#include "station/uStationOptions.h"
#include "tests/support/ChildProcess.h"

namespace {

// Feeds command lines to ParseStationArguments and checks the options, error text or help that
// come back. Parse adds the program name and sends the words through ArgumentsFromBytes, so names
// enter as raw bytes; the help test hands over its argument list directly. Two tests reach
// further: one reads port lists from files in a scratch folder, the other puts parsed options into
// a TStationSetup and looks at the arguments ChildArguments builds from it. The tests share no
// state except the QCoreApplication that main creates before they run.
TStationParse Parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"travik-station"};
  for (const auto& w : words) argv.push_back(w.c_str());
  return ParseStationArguments(ArgumentsFromBytes(int(argv.size()), argv.data()));
}

TEST(StationOptions, NamesComeBackAsGiven) {
  // Plain ASCII, valid UTF-8, a lone Latin-1 byte, and two bytes that never occur in UTF-8. The
  // second literal is split because a hex escape takes every hex digit after it, so the f of
  // "fung" would join \xBC.
  for (const std::string name : {"upd.txt",
                                 "/tmp/pr\xC3\xBC"
                                 "fung.txt",
                                 "upd\xE4te.txt", "\xFF\xFE"}) {
    const TStationParse parse =
        Parse({"--port", name, "--port", name + "2", "--file", name, "--record", name, "f:+"});
    ASSERT_TRUE(parse.options.has_value()) << parse.sError;
    const TStationOptions& o = *parse.options;
    EXPECT_EQ(o.ports, (std::vector<std::string>{name, name + "2"}));
    EXPECT_EQ(o.sFile, name);
    EXPECT_EQ(o.sRecord, name);
    // What is no option stays in params behind the program name, which keeps index 0.
    EXPECT_EQ(o.params, (std::vector<std::string>{"travik-station", "f:+"}));

    const TStationParse watch = Parse({"--watch", "--watch-dir", name});
    ASSERT_TRUE(watch.options.has_value()) << watch.sError;
    EXPECT_EQ(watch.options->sWatchDir, name);
  }
}

TEST(StationOptions, TwoPortsThatDifferOnlyInBytesThatAreNotUtf8AreTwoPorts) {
  // Neither byte is valid UTF-8 alone. Decoding with a replacement character would turn both names
  // into the same text, and the second would be refused as given twice.
  const TStationParse parse = Parse({"--port", "/dev/tty\xE4", "--port", "/dev/tty\xF6"});
  ASSERT_TRUE(parse.options.has_value()) << parse.sError;
  EXPECT_EQ(parse.options->ports.size(), 2u);
}

TEST(StationOptions, BadValuesAreUsageErrors) {
  struct TCase {
    std::vector<std::string> words;
    const char* sError;
  };
  // Each row breaks one rule, and sError is a part of the message expected for it. A negative
  // number is refused as no whole number, while 10001, one above the limit, gets the message that
  // names the range.
  const TCase cases[] = {
      {{"--port", "p", "--file", ""}, "--file needs the name of an update file"},
      {{"--port", "p", "--record", ""}, "--record needs the path of a file"},
      {{"--port", "p", "--max-repeats", "-1"}, "--max-repeats needs a whole number"},
      {{"--port", "p", "--max-repeats", "many"}, "--max-repeats needs a whole number"},
      {{"--port", ""}, "--port needs a port name"},
      {{"--port", "p", "--port", "p"}, "is given twice"},
      {{"--port", "p", "--port", "rfc2217://bench-7"}, "no port"},
      {{"--port", "socket://:4001"}, "no host"},
      {{"--port", "rfc2217://bench-7:4001/ttyUSB0"}, "junk after the port"},
      {{"--port", "p", "--net-margin", "-5"}, "--net-margin needs a whole number"},
      {{"--port", "p", "--net-margin", "10001"}, "from 0 to 10000"},
      {{"--ports-file", "/nonexistent/ports.txt"}, "--ports-file /nonexistent/ports.txt"},
      {{"--ports-file", "p.txt", "--all"}, "give exactly one"},
  };
  for (const TCase& c : cases) {
    const TStationParse parse = Parse(c.words);
    EXPECT_FALSE(parse.options.has_value()) << c.sError;
    EXPECT_NE(parse.sError.find(c.sError), std::string::npos) << parse.sError;
  }
}

TEST(StationOptions, MaxRepeatsIsBoundedUnlessGiven) {
  const TStationParse byDefault = Parse({"--all"});
  ASSERT_TRUE(byDefault.options.has_value()) << byDefault.sError;
  EXPECT_EQ(byDefault.options->iMaxRepeats, kStationDefaultMaxRepeats);
  // An explicit 0 has to arrive as 0 and must not be mistaken for a missing option, which would
  // bring the default back.
  const TStationParse given = Parse({"--all", "--max-repeats", "0"});
  ASSERT_TRUE(given.options.has_value()) << given.sError;
  EXPECT_EQ(given.options->iMaxRepeats, 0);
}

// The help names the program, not the path it was started from.
TEST(StationOptions, HelpNamesTheProgram) {
  const TStationParse parse = ParseStationArguments({"/opt/travik/bin/travik-station", "--help"});
  // With a start position of 0, rfind can match only at the very beginning, so this checks a
  // prefix.
  EXPECT_EQ(parse.sHelp.rfind("Usage: travik-station --port NAME", 0), 0u) << parse.sHelp;
  for (const char* line :
       {"travik-station --ports-file FILE", "travik-station --all",
        "travik-station --watch [--watch-dir DIR]", "travik-station {--help | --version}"}) {
    EXPECT_NE(parse.sHelp.find(line), std::string::npos) << line;
  }
  // Nor the test program's own path, which the parser would take from the QCoreApplication.
  for (const QString& absent : {QStringLiteral("<executable_name>"), QStringLiteral("/opt/travik"),
                                QCoreApplication::arguments().first()}) {
    EXPECT_EQ(parse.sHelp.find(absent.toStdString()), std::string::npos) << absent.toStdString();
  }
}

// A bench names its ports in a file: one a line, comments and blank lines skipped, blanks around a
// name dropped, and the file's ports after those given with --port.
TEST(StationOptions, PortsFileAddsItsPortsAfterTheGivenOnes) {
  // Seven lines give three names: the \r goes with the other blanks, an indented # still begins a
  // comment, and the last line counts without a newline.
  EXPECT_EQ(PortsFileLines("# bench 7\n"
                           "rfc2217://bench-7:4001\r\n"
                           "\n"
                           "   \t\n"
                           "  socket://[fe80::1]:4002  \n"
                           "\t# rack 2 follows\n"
                           "/dev/ttyUSB0"),
            (std::vector<std::string>{"rfc2217://bench-7:4001", "socket://[fe80::1]:4002",
                                      "/dev/ttyUSB0"}));

  const TTempDir dir;
  // The unnamed stream closes at the end of its statement, so the text is on disk before Parse
  // opens the file. Opening truncates, so each "bad.txt" holds its own case only.
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir.Path() / name) << text;
    return (dir.Path() / name).string();
  };
  const std::string bench = write("bench.txt", "# rack 1\nrfc2217://bench-7:4001\n/dev/ttyUSB3\n");
  // The file is named first on purpose: its ports still come after the one given with --port.
  const TStationParse parse = Parse({"--ports-file", bench, "--port", "/dev/ttyUSB0"});
  ASSERT_TRUE(parse.options.has_value()) << parse.sError;
  EXPECT_EQ(parse.options->mode, TStationMode::kPorts);
  EXPECT_EQ(parse.options->ports,
            (std::vector<std::string>{"/dev/ttyUSB0", "rfc2217://bench-7:4001", "/dev/ttyUSB3"}));

  struct TCase {
    std::string text;
    const char* sError;
  };
  // Each file is combined with --port /dev/ttyUSB0. A file without ports is therefore refused even
  // though a port was given, a duplicate is found across both sources, and 70000 is above 65535,
  // the highest TCP port.
  for (const TCase& c : {TCase{"# nothing but a comment\n\n", "names no port"},
                         TCase{"/dev/ttyUSB0\n", "is given twice"},
                         TCase{"socket://bench-7:70000\n", "out of range"}}) {
    const TStationParse bad =
        Parse({"--port", "/dev/ttyUSB0", "--ports-file", write("bad.txt", c.text)});
    EXPECT_FALSE(bad.options.has_value()) << c.text;
    EXPECT_NE(bad.sError.find(c.sError), std::string::npos) << bad.sError;
  }
}

// The margin of network ports is the children's to apply: each gets it as given, or none.
TEST(StationOptions, NetMarginGoesToEveryChild) {
  for (const auto& [margin, expected] :
       {std::pair<std::vector<std::string>, std::optional<std::string>>{{}, std::nullopt},
        {{"--net-margin", "0"}, "0"},
        {{"--net-margin", "250"}, "250"}}) {
    std::vector<std::string> words = {"--port", "socket://127.0.0.1:4001"};
    words.insert(words.end(), margin.begin(), margin.end());
    const TStationParse parse = Parse(words);
    ASSERT_TRUE(parse.options.has_value()) << parse.sError;
    TStationSetup setup;
    setup.options = *parse.options;
    setup.sUpdateProgram = "travik-update";
    const auto args = ChildArguments(setup, "socket://127.0.0.1:4001");
    const auto at = std::find(args.begin(), args.end(), "--net-margin");
    if (!expected) {
      EXPECT_EQ(at, args.end());
    } else {
      // These two checks must stop the test on failure, since the next line reads the element
      // after the option.
      ASSERT_NE(at, args.end());
      ASSERT_NE(at + 1, args.end());
      EXPECT_EQ(*(at + 1), *expected);
    }
  }
}

}  // namespace

// InitGoogleTest removes its own flags from argv before Qt sees the rest. The application object
// has to live through RUN_ALL_TESTS, because the help test calls QCoreApplication::arguments().
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
