// travik-station's command line: names are bytes, and the values are checked as travik-update
// checks them, so that a bad value is refused once instead of by every child.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <vector>

#include "cli/uCliOptions.h"
#include "station/uStationOptions.h"

namespace {

TStationParse Parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"travik-station"};
  for (const auto& w : words) argv.push_back(w.c_str());
  return ParseStationArguments(ArgumentsFromBytes(int(argv.size()), argv.data()));
}

TEST(StationOptions, NamesComeBackAsGiven) {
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
    EXPECT_EQ(o.params, (std::vector<std::string>{"travik-station", "f:+"}));

    const TStationParse watch = Parse({"--watch", "--watch-dir", name});
    ASSERT_TRUE(watch.options.has_value()) << watch.sError;
    EXPECT_EQ(watch.options->sWatchDir, name);
  }
}

TEST(StationOptions, TwoPortsThatDifferOnlyInBytesThatAreNotUtf8AreTwoPorts) {
  const TStationParse parse = Parse({"--port", "/dev/tty\xE4", "--port", "/dev/tty\xF6"});
  ASSERT_TRUE(parse.options.has_value()) << parse.sError;
  EXPECT_EQ(parse.options->ports.size(), 2u);
}

TEST(StationOptions, BadValuesAreUsageErrors) {
  struct TCase {
    std::vector<std::string> words;
    const char* sError;
  };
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
  const TStationParse given = Parse({"--all", "--max-repeats", "0"});
  ASSERT_TRUE(given.options.has_value()) << given.sError;
  EXPECT_EQ(given.options->iMaxRepeats, 0);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
