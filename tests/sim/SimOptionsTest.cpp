// Command-line options of travik-sim.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/uSimOptions.h"

namespace {

// Checks ParseSimOptions on lists of arguments, with the program name put in front as on a real
// command line. Good lists must fill the right fields of a fresh TSimOptions, with units converted
// and text normalized; bad ones must return false and leave an error text. Parsing is also
// repeated to show that nothing carries over between calls, and the usage text is searched for the
// option names.
bool Parse(std::vector<std::string> args, TSimOptions& options, std::string& sError) {
  args.insert(args.begin(), "travik-sim");
  return ParseSimOptions(args, options, sError);
}

TEST(SimOptions, DefaultsReportTheLoggerThatTheEmbeddedImageFits) {
  TSimOptions o;
  std::string sError;
  // An empty argument list is valid, so whatever the fields hold afterwards are the defaults.
  ASSERT_TRUE(Parse({}, o, sError)) << sError;
  // 26151 is 0x6627. Firmware, update and restart class agree by default, so an undisturbed update
  // ends with the class it began with.
  EXPECT_EQ(o.logger.wFirmwareClass, 26151);
  EXPECT_EQ(o.logger.wBootClass, 0xC802);
  EXPECT_EQ(o.logger.wBootVersion, 0);
  EXPECT_EQ(o.logger.wPlatform, 16);
  EXPECT_EQ(o.logger.wPrint, 18);
  EXPECT_EQ(o.logger.wUpdateClass, 26151);
  EXPECT_EQ(o.logger.wRestartClass, 26151);
  EXPECT_FALSE(o.logger.bStartInBootLoader);
  EXPECT_EQ(o.logger.iBaud, 0);
  // -1 stands for a time that was not given. It has to lie outside the valid range, as 0 is
  // accepted as a time for unplugging.
  EXPECT_EQ(o.iReturnAfterMs, -1);
}

TEST(SimOptions, EachOptionSetsItsField) {
  struct Case {
    std::vector<std::string> args;
    // A predicate per case lets the table cover fields of different types, and lets one case check
    // several fields together.
    std::function<bool(const TSimOptions&)> holds;
  };
  // Numbers may be decimal or hexadecimal with 0x: 51201 is the same class as 0xC801. Times are
  // given in milliseconds, but the slow-answer time is stored in microseconds, so 450 becomes
  // 450'000. The value 65535 is the largest that a 16-bit field takes.
  const Case cases[] = {
      {{"--link", "/tmp/x"}, [](const TSimOptions& o) { return o.sLink == "/tmp/x"; }},
      {{"--transcript", "t.txt"}, [](const TSimOptions& o) { return o.sTranscript == "t.txt"; }},
      {{"--image-out", "i.hex"}, [](const TSimOptions& o) { return o.sImageOut == "i.hex"; }},
      {{"--baud", "9600"}, [](const TSimOptions& o) { return o.logger.iBaud == 9600; }},
      {{"--firmware-class", "0x1234"},
       [](const TSimOptions& o) { return o.logger.wFirmwareClass == 0x1234; }},
      {{"--boot-class", "0xC800"},
       [](const TSimOptions& o) { return o.logger.wBootClass == 0xC800; }},
      {{"--boot-class", "51201"},
       [](const TSimOptions& o) { return o.logger.wBootClass == 0xC801; }},
      {{"--boot-version", "0x0102"},
       [](const TSimOptions& o) { return o.logger.wBootVersion == 0x0102; }},
      {{"--platform", "8"}, [](const TSimOptions& o) { return o.logger.wPlatform == 8; }},
      {{"--print", "65535"}, [](const TSimOptions& o) { return o.logger.wPrint == 0xFFFF; }},
      {{"--info", "7"}, [](const TSimOptions& o) { return o.logger.wInfo == 7; }},
      {{"--update-class", "26113"},
       [](const TSimOptions& o) { return o.logger.wUpdateClass == 26113; }},
      {{"--restart-class", "1"}, [](const TSimOptions& o) { return o.logger.wRestartClass == 1; }},
      {{"--start-in-boot-loader"},
       [](const TSimOptions& o) { return o.logger.bStartInBootLoader; }},
      {{"--never-answer"}, [](const TSimOptions& o) { return o.logger.bNeverAnswer; }},
      {{"--silent-tries", "4"}, [](const TSimOptions& o) { return o.logger.iSilentTries == 4; }},
      {{"--refuse", "10"}, [](const TSimOptions& o) { return o.logger.iRefuseCommand == 10; }},
      {{"--refuse", "all"},
       [](const TSimOptions& o) { return o.logger.iRefuseCommand == kRefuseAll; }},
      {{"--bad-crc", "3"}, [](const TSimOptions& o) { return o.logger.iBadCrcAnswers == 3; }},
      {{"--corrupt-echo", "5"},
       [](const TSimOptions& o) {
         // The plain form must leave the flag for a permanent fault off, since both options write
         // the same record number.
         return o.logger.iCorruptEchoRecord == 5 && !o.logger.bCorruptEchoAlways;
       }},
      {{"--corrupt-echo-always", "0"},
       [](const TSimOptions& o) {
         // Record 0 is the first record and a valid choice, not a sign for "off". This option sets
         // the number and the flag at once.
         return o.logger.iCorruptEchoRecord == 0 && o.logger.bCorruptEchoAlways;
       }},
      {{"--never-finish-format"}, [](const TSimOptions& o) { return o.logger.bNeverFinishFormat; }},
      {{"--garbage-info", "checksum"},
       [](const TSimOptions& o) { return o.logger.eGarbageInfo == TGarbageInfo::kChecksum; }},
      {{"--garbage-info", "colon"},
       [](const TSimOptions& o) { return o.logger.eGarbageInfo == TGarbageInfo::kColon; }},
      {{"--vanish-after-record", "10", "--return-after-ms", "300"},
       [](const TSimOptions& o) {
         // The return time is accepted together with a record to vanish after; given alone it is a
         // usage error.
         return o.logger.iVanishAfterRecord == 10 && o.iReturnAfterMs == 300;
       }},
      {{"--slow-answer-ms", "450"},
       [](const TSimOptions& o) { return o.logger.iSlowAnswerUs == 450'000; }},
      {{"--link", "l", "--plug-after-ms", "250", "--unplug-after-ms", "0", "--unplug-when-done"},
       [](const TSimOptions& o) {
         // The plug options need a link, hence --link in the list. An unplug time of 0 is valid
         // and must stay distinct from one that was not given.
         return o.iPlugAfterMs == 250 && o.iUnplugAfterMs == 0 && o.bUnplugWhenDone;
       }},
      {{"--help"}, [](const TSimOptions& o) { return o.bHelp; }},
      {{"--version"}, [](const TSimOptions& o) { return o.bVersion; }},
      {{"--link", "/tmp/ttyUSB7", "--sysfs-root", "/tmp/sys"},
       [](const TSimOptions& o) {
         // With a sysfs root but no USB options, the ids fall back to 0403 and 6001, and the
         // serial number stays empty.
         return o.usb.sSysfsRoot == "/tmp/sys" && o.usb.sVendorId == "0403" &&
                o.usb.sProductId == "6001" && o.usb.sSerial.empty();
       }},
      {{"--link", "l", "--sysfs-root", "s", "--usb-serial", "TRV-0042", "--usb-vid", "1A86",
        "--usb-pid", "7ea"},
       [](const TSimOptions& o) {
         // The ids are stored in lower case and filled up to four digits: 1A86 becomes 1a86 and
         // 7ea becomes 07ea.
         return o.usb.sSerial == "TRV-0042" && o.usb.sVendorId == "1a86" &&
                o.usb.sProductId == "07ea";
       }},
      {{"--bad-crc=2", "--refuse=1", "--slow-answer-ms=1"},
       [](const TSimOptions& o) {
         // A value may also be joined to its option with an equals sign.
         return o.logger.iBadCrcAnswers == 2 && o.logger.iRefuseCommand == 1 &&
                o.logger.iSlowAnswerUs == 1000;
       }},
  };
  for (const auto& c : cases) {
    // Fresh options for each case, so a value set by an earlier one cannot satisfy the check.
    TSimOptions o;
    std::string sError;
    // A failed parse ends the test here, because the predicate would otherwise judge options that
    // were not fully read.
    ASSERT_TRUE(Parse(c.args, o, sError)) << c.args[0] << ": " << sError;
    EXPECT_TRUE(c.holds(o)) << c.args[0];
  }
}

TEST(SimOptions, UsageErrors) {
  // Besides unknown options, missing values and malformed numbers, these are values just outside a
  // range and options without their partner. 65536 is one more than 16 bits hold, and 0 and 128
  // lie on either side of the commands 1 to 127. Plugging, unplugging and the sysfs root need
  // --link, and a USB serial number needs the sysfs root. The USB ids are bare hex digits, at most
  // four, so the 0x that other numbers accept is an error here. A serial number must not be empty
  // or contain a line break.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--baud"},
      {"--baud", "0"},
      {"--baud", "fast"},
      {"--boot-class", "0xC803"},
      {"--platform", "65536"},
      {"--platform", "-1"},
      {"--print", "12x"},
      {"--refuse", "0"},
      {"--refuse", "128"},
      {"--garbage-info", "noise"},
      {"--silent-tries", ""},
      {"--return-after-ms", "100"},
      {"--plug-after-ms", "100"},
      {"--unplug-after-ms", "100"},
      {"--unplug-when-done"},
      {"--link", "l", "--plug-after-ms", "-1"},
      {"stray"},
      {"--sysfs-root", "/tmp/sys"},
      {"--link", "l", "--usb-serial", "S"},
      {"--link", "l", "--sysfs-root", ""},
      {"--link", "l", "--sysfs-root", "s", "--usb-vid", "10000"},
      {"--link", "l", "--sysfs-root", "s", "--usb-pid", "0x12"},
      {"--link", "l", "--sysfs-root", "s", "--usb-serial", "two\nlines"},
      {"--link", "l", "--sysfs-root", "s", "--usb-serial", ""},
  };
  for (const auto& args : cases) {
    TSimOptions o;
    std::string sError;
    EXPECT_FALSE(Parse(args, o, sError)) << args[0];
    // A refusal without a text would leave the user with no hint of what was wrong, so both are
    // required.
    EXPECT_FALSE(sError.empty()) << args[0];
  }
}

TEST(SimOptions, ParsingTwiceGivesTheSameResult) {
  // The second round would fail if the parser kept its position in the arguments or other state
  // from the first call.
  for (int i = 0; i < 2; ++i) {
    TSimOptions o;
    std::string sError;
    ASSERT_TRUE(Parse({"--platform", "3", "--never-answer"}, o, sError)) << sError;
    EXPECT_EQ(o.logger.wPlatform, 3);
    EXPECT_TRUE(o.logger.bNeverAnswer);
  }
}

TEST(SimOptions, UsageNamesEveryOption) {
  const std::string usage = SimUsage();
  for (const char* name : {"--link",
                           "--transcript",
                           "--image-out",
                           "--baud",
                           "--firmware-class",
                           "--boot-class",
                           "--boot-version",
                           "--platform",
                           "--print",
                           "--info",
                           "--update-class",
                           "--restart-class",
                           "--start-in-boot-loader",
                           "--never-answer",
                           "--silent-tries",
                           "--refuse",
                           "--bad-crc",
                           "--corrupt-echo",
                           "--corrupt-echo-always",
                           "--never-finish-format",
                           "--garbage-info",
                           "--vanish-after-record",
                           "--sysfs-root",
                           "--usb-serial",
                           "--usb-vid",
                           "--usb-pid",
                           "--return-after-ms",
                           "--slow-answer-ms",
                           "--plug-after-ms",
                           "--unplug-after-ms",
                           "--unplug-when-done",
                           "--help",
                           "--version"}) {
    // The space after the name matters: without it, --corrupt-echo would be found inside
    // --corrupt-echo-always even if it had no entry of its own. The usage text must therefore put
    // a space after options without a value too.
    EXPECT_NE(usage.find(std::string(name) + " "), std::string::npos) << name;
  }
}

}  // namespace
