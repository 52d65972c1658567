// The update record: the line that the notifications of one update make, and the same line from
// the event lines of `travik-update --json`. The lines are read back with the JSON library itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uNotificationSink.h"
#include "record/uUpdateRecord.h"
#include "uVersion.h"

namespace {

using namespace std::chrono_literals;

// A class number of the kind a logger reports with Notify::kClass. It is the class that Success
// expects before programming and after it; kBl3 is the class reported once the boot loader is
// entered.
constexpr int kTravik = 26151;
constexpr int kBl3 = 0xC802;

// One step of an update as the record builder sees it: a worker start, or a notification.
struct TStep {
  // A code of Notify, or the code of kAttempt for a worker start.
  int code = 0;
  int value = 0;
};
// The steps here carry no notification with code -1, so Feed can tell a start from a notification
// by the code alone. The value of this step is not read.
constexpr TStep kAttempt{-1, 0};

// The notifications of a whole successful update of a logger that runs its firmware: identify,
// boot-loader entry, identify again, information, selection, programming, restart check.
std::vector<TStep> Success(int firmwareClass = kTravik, int classAfter = kTravik) {
  // The class is reported three times, and the order matters: the first value is the class the
  // logger was found with, the second (kBl3) comes from the boot loader and must not replace it,
  // and the one after the programming is the class after the update. With Success(kTravik, 4711)
  // the record must hold 26151 as the class and 4711 as the class after the update. The platform,
  // print, info and update class are each reported once.
  return {kAttempt,
          {Notify::kClass, firmwareClass},
          {Notify::kBootVersion, 0x0300},
          {Notify::kClass, kBl3},
          {Notify::kBootVersion, 0x0300},
          {Notify::kPlatform, 16},
          {Notify::kPrint, 18},
          {Notify::kInfo, 7},
          {Notify::kUpdateClass, kTravik},
          {Notify::kCheckImage, 1},
          {Notify::kProgramming, 0},
          {Notify::kVectorTable, 0},
          {Notify::kProgress, 50},
          {Notify::kVectorTable, 1},
          {Notify::kClass, classAfter},
          {Notify::kDone, 0}};
}

// The first list is taken by value, so the steps are appended to a copy and the caller's list
// stays as it was. Braced lists can be passed directly.
std::vector<TStep> Join(std::vector<TStep> a, const std::vector<TStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Replays steps in their order. It calls neither Start nor Finish, so a test that wants a whole
// line does that itself around it, and may feed one update in several parts with other calls in
// between.
void Feed(TUpdateRecordBuilder& builder, const std::vector<TStep>& steps) {
  for (const TStep& step : steps) {
    if (step.code == kAttempt.code) {
      builder.StartAttempt();
    } else {
      builder.OnNotification(step.code, step.value);
    }
  }
}

// One stream of steps and what the builder must hold after it. In the expected logger an empty
// member means "was not reported", which differs from a reported 0: the case that ends in a cancel
// expects version 0 and info 0, yet no class after the update. The name becomes part of the test's
// name, so it must be unique and made of letters, digits and underscores only, as GoogleTest
// demands.
struct TBuilderCase {
  const char* name;
  std::vector<TStep> steps;
  TLoggerReport logger;
  int repeats;
};

class RecordBuilder : public testing::TestWithParam<TBuilderCase> {};

// The builder gets no Start and no Finish here: what the logger reported and the number of repeats
// must be readable from the steps alone, also in the middle of an update.
TEST_P(RecordBuilder, TakesWhatTheLoggerReported) {
  TUpdateRecordBuilder builder;
  Feed(builder, GetParam().steps);
  EXPECT_EQ(builder.Logger(), GetParam().logger);
  EXPECT_EQ(builder.Repeats(), GetParam().repeats);
}

// The expected logger lists class, boot-loader version, platform, print, info, update class and
// class after the update, in that order. Repeats are worker starts after the first, not kRepeat
// notifications: the silent logger has three starts and three kRepeat but 2 repeats, and the
// programming error has no kRepeat but 1 repeat. Values outlive the attempt that reported them: in
// the last case the second attempt brings a new version and platform, while print, info and update
// class still come from the first.
INSTANTIATE_TEST_SUITE_P(
    Streams, RecordBuilder,
    testing::Values(
        TBuilderCase{"success", Success(), {kTravik, 0x0300, 16, 18, 7, kTravik, kTravik}, 0},
        TBuilderCase{"another_class_after_restart",
                     Join(Success(kTravik, 4711), {}),
                     {kTravik, 0x0300, 16, 18, 7, kTravik, 4711},
                     0},
        // A logger that stays silent: three attempts, nothing reported.
        TBuilderCase{"never_answers",
                     {kAttempt,
                      {Notify::kRepeat, 0},
                      kAttempt,
                      {Notify::kRepeat, 0},
                      kAttempt,
                      {Notify::kRepeat, 0}},
                     {},
                     2},
        // Refused at identification: class and version only.
        TBuilderCase{"wrong_model",
                     {kAttempt,
                      {Notify::kClass, 4711},
                      {Notify::kBootVersion, 0x0102},
                      {Notify::kError, 40}},
                     {4711, 0x0102, {}, {}, {}, {}, {}},
                     0},
        // The first attempt broke off in the boot loader; the repeat finds the logger there. The
        // class is the one the logger had when the update found it.
        TBuilderCase{"repeat_after_boot_loader_entry",
                     Join({kAttempt,
                           {Notify::kClass, kTravik},
                           {Notify::kBootVersion, 0x0300},
                           {Notify::kRepeat, 0}},
                          Success(kBl3)),
                     {kTravik, 0x0300, 16, 18, 7, kTravik, kTravik},
                     1},
        // A programming error repeats at once; the class that the repeat's identification
        // reports is no class after an update.
        TBuilderCase{"programming_error_then_cancel",
                     {kAttempt,
                      {Notify::kClass, kBl3},
                      {Notify::kBootVersion, 0},
                      {Notify::kPlatform, 16},
                      {Notify::kPrint, 18},
                      {Notify::kInfo, 0},
                      {Notify::kUpdateClass, kTravik},
                      {Notify::kProgramming, 0},
                      {Notify::kEchoMismatch, 5},
                      {Notify::kError, 44},
                      kAttempt,
                      {Notify::kClass, kBl3},
                      {Notify::kBootVersion, 0},
                      {Notify::kError, 20}},
                     {kBl3, 0, 16, 18, 0, kTravik, {}},
                     1},
        // Class 0xC800 reports fixed values; a later report of the same value replaces an earlier.
        TBuilderCase{"boot_loader_c800",
                     {kAttempt,
                      {Notify::kClass, 0xC800},
                      {Notify::kBootVersion, 0x0100},
                      {Notify::kPlatform, 0},
                      {Notify::kPrint, 0},
                      {Notify::kInfo, 0},
                      {Notify::kUpdateClass, 26113},
                      {Notify::kError, 47},
                      kAttempt,
                      {Notify::kClass, 0xC800},
                      {Notify::kBootVersion, 0x0101},
                      {Notify::kPlatform, 0xFFFF},
                      {Notify::kError, 20}},
                     {0xC800, 0x0101, 0xFFFF, 0, 0, 26113, {}},
                     1}),
    [](const testing::TestParamInfo<TBuilderCase>& info) { return std::string(info.param.name); });

using TJson = nlohmann::ordered_json;

// Parses a record line and checks its frame: the first line feed must also be the last character,
// so a line feed inside a text has to be written as an escape. Parsing runs with exceptions off; a
// broken line gives a discarded value, which fails the object check and shows the line instead of
// ending the test with an exception.
TJson Parsed(const std::string& line) {
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  TJson value = TJson::parse(line, nullptr, false);
  EXPECT_TRUE(value.is_object()) << line;
  return value;
}

// Looks up a member and reports a missing key as a failure of the test. The result refers into the
// given object, so that object must live as long as the result is used. For a missing key it
// refers to a static value, which stays valid, and nested lookups can go on.
const TJson& Member(const TJson& object, const char* key) {
  static const TJson kMissing = TJson::value_t::discarded;
  const auto it = object.find(key);
  EXPECT_TRUE(it != object.end()) << key;
  return it != object.end() ? *it : kMissing;
}

// True only for a member that is there with the value null. A missing member comes from Member as
// a discarded value, which is not null, so a record that drops a key fails the test as well.
bool IsNull(const TJson& value) {
  return value.is_null();
}

// The start data that the tests share. The host name is set to a fixed text, so that the expected
// lines do not depend on the machine that runs the tests.
TRecordStart StartAt(TRecordClock::time_point when, std::optional<TUsbIdentity> usb) {
  TRecordStart start{"travik-update", "/dev/ttyUSB3", std::move(usb), when};
  start.sHost = "bench-7";
  return start;
}

// 2026-12-16T07:10:03.250Z
const TRecordClock::time_point kStart = TRecordClock::time_point(1797405003250ms);

// An image's SHA-256 as the programs give it: lowercase hex (here that of "abc").
const std::string kSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(RecordLine, HoldsEveryFieldOfTheUpdate) {
  TUpdateRecordBuilder builder;
  builder.Start(StartAt(kStart, TUsbIdentity{"0403", "6001", "A10K7Q2X", "1-1.3"}));
  const std::vector<TStep> steps = Join({kAttempt, {Notify::kRepeat, 0}}, Success());
  // The joined list has 2 + 16 steps. The first 12 are the broken-off attempt (a start and a
  // kRepeat) and the successful one up to kCheckImage; the rest begins with kProgramming. The
  // image is thus handed over in the middle of the stream, between the two. Steps added to Success
  // before kCheckImage move this border.
  Feed(builder, std::vector<TStep>(steps.begin(), steps.begin() + 12));
  builder.OnImage(RecordImageOf(EmbeddedImageHeader, std::nullopt, kSha256));
  Feed(builder, std::vector<TStep>(steps.begin() + 12, steps.end()));
  // The end is 2 min 32.345 s after the start: 07:10:03.250 becomes 07:12:35.595, and the duration
  // is the whole 152345 ms.
  builder.Finish({0, std::nullopt, "Update Travik V1.06 succesfully completed."},
                 kStart + 152'345ms);

  const TJson record = Parsed(builder.ToJsonLine());
  EXPECT_EQ(Member(record, "start"), "2026-12-16T07:10:03.250Z");
  EXPECT_EQ(Member(record, "end"), "2026-12-16T07:12:35.595Z");
  EXPECT_EQ(Member(record, "duration_ms"), 152345);
  EXPECT_EQ(Member(record, "host"), "bench-7");
  EXPECT_EQ(Member(record, "program"), "travik-update");
  EXPECT_EQ(Member(record, "version"), TRAVIK_VERSION);
  EXPECT_EQ(Member(record, "port"), "/dev/ttyUSB3");
  const TJson& usb = Member(record, "usb");
  EXPECT_EQ(Member(usb, "vendor_id"), "0403");
  EXPECT_EQ(Member(usb, "product_id"), "6001");
  EXPECT_EQ(Member(usb, "serial"), "A10K7Q2X");
  EXPECT_EQ(Member(usb, "path"), "1-1.3");
  const TJson& logger = Member(record, "logger");
  EXPECT_EQ(Member(logger, "class"), kTravik);
  EXPECT_EQ(Member(logger, "boot_loader_version"), 0x0300);
  EXPECT_EQ(Member(logger, "platform"), 16);
  EXPECT_EQ(Member(logger, "print"), 18);
  EXPECT_EQ(Member(logger, "info"), 7);
  EXPECT_EQ(Member(logger, "update_class"), kTravik);
  EXPECT_EQ(Member(logger, "class_after_update"), kTravik);
  const TJson& image = Member(record, "image");
  EXPECT_EQ(Member(image, "name"), "Travik");
  EXPECT_EQ(Member(image, "version"), "1.06");
  EXPECT_EQ(Member(image, "date"), EmbeddedImageHeader.orv_date);
  EXPECT_TRUE(IsNull(Member(image, "file")));
  EXPECT_EQ(Member(image, "sha256"), kSha256);
  const TJson& outcome = Member(record, "outcome");
  EXPECT_EQ(Member(outcome, "final_code"), 0);
  EXPECT_TRUE(IsNull(Member(outcome, "error_code")));
  EXPECT_EQ(Member(outcome, "text"), "Update Travik V1.06 succesfully completed.");
  EXPECT_EQ(Member(outcome, "success"), true);
  EXPECT_EQ(Member(record, "repeats"), 1);
  // The id in the line is the one the builder gives out, so a caller can name the record that it
  // wrote.
  EXPECT_EQ(Member(record, "id"), builder.Id());
}

// A port without USB, a logger that never answered, an update process that died: nulls, not
// made-up values; nothing is a success that did not end with notification 0.
TEST(RecordLine, SaysNullForWhatWasNeverReported) {
  // A single start counts as no repeat, and a logger that reported nothing still gets its object
  // in the line, with each key present and null. The USB identity and the image, by contrast, are
  // null as a whole.
  TUpdateRecordBuilder builder;
  builder.Start(StartAt(kStart, std::nullopt));
  builder.StartAttempt();
  builder.Finish(AbnormalEndOutcome("killed by signal 9"), kStart + 2s);

  const TJson record = Parsed(builder.ToJsonLine());
  EXPECT_TRUE(IsNull(Member(record, "usb")));
  EXPECT_TRUE(IsNull(Member(record, "image")));
  const TJson& logger = Member(record, "logger");
  for (const char* key : {"class", "boot_loader_version", "platform", "print", "info",
                          "update_class", "class_after_update"}) {
    EXPECT_TRUE(IsNull(Member(logger, key))) << key;
  }
  const TJson& outcome = Member(record, "outcome");
  EXPECT_TRUE(IsNull(Member(outcome, "final_code")));
  EXPECT_TRUE(IsNull(Member(outcome, "error_code")));
  EXPECT_EQ(Member(outcome, "text"), "Update process ended abnormally (killed by signal 9)");
  EXPECT_EQ(Member(outcome, "success"), false);
  EXPECT_EQ(Member(record, "repeats"), 0);

  // This update ends without any worker start and at the very time it began. An identity without a
  // serial number keeps its object, with only the serial null, and an error code goes along with
  // success false.
  TUpdateRecordBuilder failed;
  failed.Start(StartAt(kStart, TUsbIdentity{"1a86", "7523", std::nullopt, "2-1"}));
  failed.Finish({10, 40, "Aborted because no update is available for this logger!"}, kStart);
  const TJson failure = Parsed(failed.ToJsonLine());
  EXPECT_TRUE(IsNull(Member(Member(failure, "usb"), "serial")));
  EXPECT_EQ(Member(Member(failure, "outcome"), "error_code"), 40);
  EXPECT_EQ(Member(Member(failure, "outcome"), "success"), false);
}

// Texts from devices and files go into the line as valid JSON, whatever bytes they hold.
TEST(RecordLine, KeepsOddTextsValid) {
  TUpdateRecordBuilder builder;
  // The serial holds a quote, a backslash, a control character and the byte 0xFF, which cannot
  // occur in UTF-8. The first three must come back unchanged; the bad byte comes back as U+FFFD,
  // the bytes EF BF BD, since JSON text has to be valid Unicode. The port shows that valid
  // multi-byte characters and a line feed survive.
  TRecordStart start = StartAt(kStart, TUsbIdentity{"0403", "6001", "A\"B\\C\x01\xff", "1-4"});
  start.sPort = "/tmp/p\xc3\xa4th\nwith \xe2\x82\xac";
  builder.Start(start);
  builder.OnImage({"Travik", "1.06", "2019-03-28", "C:\\files\\update.txt", kSha256});
  builder.Finish({10, 20, "Process cancelled!"}, kStart);
  const TJson record = Parsed(builder.ToJsonLine());
  EXPECT_EQ(Member(record, "port"), "/tmp/p\xc3\xa4th\nwith \xe2\x82\xac");
  EXPECT_EQ(Member(Member(record, "usb"), "serial"), "A\"B\\C\x01\xef\xbf\xbd");
  EXPECT_EQ(Member(Member(record, "image"), "file"), "C:\\files\\update.txt");
}

// Readers of old records take the line as it always was: one compact object, its members in this
// order, texts escaped only where JSON needs it, numbers as whole numbers.
TEST(RecordLine, KeepsItsLayout) {
  // Two starts give 1 repeat, and only the class is reported, so the other logger members show how
  // null is written. The image date is in another form than in the other tests and must go into
  // the line as given.
  TUpdateRecordBuilder builder;
  TRecordStart start = StartAt(kStart, TUsbIdentity{"0403", "6001", std::nullopt, "3-2"});
  start.sPort = "COM3 \"\xc3\xa4\"\t\\";
  builder.Start(start);
  builder.StartAttempt();
  builder.OnNotification(Notify::kClass, kTravik);
  builder.StartAttempt();
  builder.OnImage({"Travik", "1.06", "28.03.2019 14:07:58", std::nullopt, kSha256});
  builder.Finish({10, 40, "Aborted"}, kStart + 1500ms);
  // Compared as text and not through Parsed, because parsing would hide white space and the choice
  // of escapes. The two bytes of the letter stand in an ordinary literal of their own, as a raw
  // string would keep the backslashes. A change of this text changes what readers of stored
  // records get.
  EXPECT_EQ(builder.ToJsonLine(),
            R"({"start":"2026-12-16T07:10:03.250Z","end":"2026-12-16T07:10:04.750Z",)"
            R"("duration_ms":1500,"host":"bench-7","program":"travik-update",)"
            R"("version":")" TRAVIK_VERSION R"(","port":"COM3 \")"
            "\xc3\xa4"
            R"(\"\t\\","usb":{"vendor_id":"0403","product_id":"6001","serial":null,"path":"3-2"},)"
            R"("logger":{"class":26151,"boot_loader_version":null,"platform":null,"print":null,)"
            R"("info":null,"update_class":null,"class_after_update":null},)"
            R"("image":{"name":"Travik","version":"1.06","date":"28.03.2019 14:07:58",)"
            R"("file":null,)"
            R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},)"
            R"("outcome":{"final_code":10,"error_code":40,"text":"Aborted","success":false},)"
            R"("repeats":1,"job":null,"id":")" +
                builder.Id() + "\"}\n");
  // Under a job the same line names it, last.
  start.job = TRecordJob{"Line 3: \"A\"", "/srv/jobs/line3.toml", kSha256};
  // A second Start on the same builder replaces the start data only: the line must still say 1
  // repeat, counted from the starts before it. The part compared begins at the repeats, since what
  // stands before them was checked above.
  builder.Start(start);
  const std::string line = builder.ToJsonLine();
  EXPECT_EQ(line.substr(line.find(R"(,"repeats":1,)")),
            R"(,"repeats":1,"job":{"name":"Line 3: \"A\"","file":"/srv/jobs/line3.toml",)"
            R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},)"
            R"("id":")" +
                builder.Id() + "\"}\n");
}

// The station builds the line from its child's --json lines; it must be the line that the child
// would have written itself from its notifications.
TEST(RecordFromJsonEvents, EqualsTheLineFromTheNotifications) {
  // The two start events stand for two attempts, which gives 1 repeat. The codes and values are
  // the numbers fed to the direct builder below, such as 768 for version 0x0300. An event must be
  // accepted even if its time is no time at all or it has members the record does not use, such as
  // the percent; the record's own times come from Start and Finish.
  const std::vector<std::string> events = {
      R"({"type":"start","time":"2026-12-16T08:10:03.250+01:00","attempt":1,"port":"/dev/ttyUSB3","report":"Start at serial port \"/dev/ttyUSB3\""})",
      R"({"type":"notification","time":"x","code":13,"value":0,"report":"Repeat update because communication error!"})",
      R"({"type":"start","time":"x","attempt":2,"port":"/dev/ttyUSB3","report":"r"})",
      R"({"type":"notification","time":"x","code":20,"value":26151,"report":"Class 26151 [Travik]"})",
      R"({"type":"notification","time":"x","code":21,"value":768,"report":"Version 3.0"})",
      R"({"type":"notification","time":"x","code":22,"value":16,"report":"Platform 16 [F5328 B]"})",
      R"({"type":"notification","time":"x","code":23,"value":18,"report":"Print 18 [A9b]"})",
      R"({"type":"notification","time":"x","code":24,"value":7,"report":"Info 7"})",
      R"({"type":"notification","time":"x","code":25,"value":26151,"report":"u"})",
      R"({"type":"notification","time":"x","code":26,"value":0,"report":"Update Travik V1.06, A9b, BL3.0","image":{"name":"Travik","version":"1.06","date":"2019-03-28","file":"/srv/fw/u.txt","sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}})",
      R"({"type":"notification","time":"x","code":1,"value":3,"report":"Progress 3%","percent":3,"elapsed_ms":10,"remaining_ms":null,"payload_bytes_per_s":null})",
      R"({"type":"notification","time":"x","code":20,"value":26151,"report":"Class 26151 [Travik]"})",
      R"({"type":"notification","time":"x","code":10,"value":20,"report":"Process cancelled!"})",
      R"({"type":"outcome","time":"x","final_code":10,"error_code":20,"info":"Process cancelled!","cause":null,"exit_status":20})"};
  // The lines as text, and as the objects that the station parsed once for all of its users.
  TUpdateRecordBuilder fromJson;
  TUpdateRecordBuilder fromParsed;
  fromJson.Start(StartAt(kStart, std::nullopt));
  fromParsed.Start(StartAt(kStart, std::nullopt));
  for (const std::string& event : events) {
    EXPECT_TRUE(fromJson.OnJsonEvent(event)) << event;
    EXPECT_TRUE(fromParsed.OnJsonObject(TJson::parse(event))) << event;
  }
  // The outcome is dereferenced in the next lines, so the test must stop here if there is none. An
  // outcome event is only kept by the builder; the caller passes it on to Finish, together with
  // the end time.
  ASSERT_TRUE(fromJson.JsonOutcome().has_value());
  EXPECT_EQ(*fromJson.JsonOutcome(), (TRecordOutcome{10, 20, "Process cancelled!"}));
  EXPECT_EQ(fromParsed.JsonOutcome(), fromJson.JsonOutcome());
  fromJson.Finish(*fromJson.JsonOutcome(), kStart + 5s);
  fromParsed.Finish(*fromJson.JsonOutcome(), kStart + 5s);

  TUpdateRecordBuilder direct;
  direct.Start(StartAt(kStart, std::nullopt));
  // The same stream as the events above, one step for each start or notification. The image has no
  // step: in the events it travels inside the one with code 26, here it is given by OnImage after
  // all the steps, and the line must not depend on that.
  Feed(direct, {kAttempt,
                {13, 0},
                kAttempt,
                {20, kTravik},
                {21, 768},
                {22, 16},
                {23, 18},
                {24, 7},
                {25, kTravik},
                {26, 0},
                {1, 3},
                {20, kTravik},
                {10, 20}});
  direct.OnImage({"Travik", "1.06", "2019-03-28", "/srv/fw/u.txt", kSha256});
  direct.Finish({10, 20, "Process cancelled!"}, kStart + 5s);
  // Each line has an id of its own; all else is the same.
  const auto withoutId = [](const TUpdateRecordBuilder& builder) {
    // The id is taken out of the parsed copy, not out of the builder. That the ids do differ is
    // checked separately below.
    TJson line = Parsed(builder.ToJsonLine());
    line.erase("id");
    return line;
  };
  EXPECT_NE(fromJson.Id(), direct.Id());
  EXPECT_EQ(withoutId(fromJson), withoutId(direct));
  EXPECT_EQ(withoutId(fromParsed), withoutId(direct));
}

// The image of a child that gives no hash, or no text for one (an older travik-update): the line
// is still read, with "sha256" null, and the rest of the image as given.
TEST(RecordFromJsonEvents, ImageWithoutSha256ReadsAsNull) {
  // The key left out, null, and a number instead of a text. None of them may make the event
  // refused or cost the rest of the image.
  for (const char* sha256 : {"", R"(,"sha256":null)", R"(,"sha256":42)"}) {
    const std::string event =
        R"({"type":"notification","time":"x","code":26,"value":0,"report":"u","image":{"name":"Travik","version":"1.06","date":"2019-03-28","file":null)" +
        std::string(sha256) + "}}";
    TUpdateRecordBuilder builder;
    builder.Start(StartAt(kStart, std::nullopt));
    builder.StartAttempt();
    EXPECT_TRUE(builder.OnJsonEvent(event)) << event;
    ASSERT_TRUE(builder.Image().has_value()) << event;
    EXPECT_EQ(*builder.Image(),
              (TRecordImage{"Travik", "1.06", "2019-03-28", std::nullopt, std::nullopt}));
    builder.Finish({0, std::nullopt, "done"}, kStart + 1s);
    // The image is copied out on purpose: Parsed returns a temporary that is gone after this
    // statement, and a reference into it would dangle.
    const TJson image = Member(Parsed(builder.ToJsonLine()), "image");
    EXPECT_TRUE(IsNull(Member(image, "sha256"))) << event;
    EXPECT_EQ(Member(image, "version"), "1.06") << event;
  }
}

// The numbers are just past what a 32-bit int holds: cut to 32 bits, 4294967296 would turn into 0
// and -2147483649 into 2147483647, and 20.5 would be cut to 20. Such an event must be refused
// instead of being recorded with a wrong value. All lines go to one builder, so the checks after
// the loop show that no refused line left a trace, not even the half-valid ones with code 20.
TEST(RecordFromJsonEvents, RefusesLinesThatAreNoEvents) {
  TUpdateRecordBuilder builder;
  for (const char* line : {"", "Start at serial port", "{\"type\":\"notification\",\"code\":20",
                           "[1,2]", R"({"type":"notification","code":"20","value":1})",
                           R"({"type":"notification","code":20.5,"value":1})",
                           R"({"type":"notification","code":20,"value":4294967296})",
                           R"({"type":"notification","code":-2147483649,"value":1})",
                           R"({"type":"summary"})", R"({"code":20,"value":1})"}) {
    EXPECT_FALSE(builder.OnJsonEvent(line)) << line;
  }
  EXPECT_EQ(builder.Logger(), TLoggerReport{});
  EXPECT_FALSE(builder.JsonOutcome().has_value());
}

// The zero time shows that the milliseconds are written with three digits. The last time falls on
// 29 February 2000, a leap day because 2000 is divisible by 400, and its 999 ms must not be
// rounded up to the next second.
TEST(RecordTime, IsUtcToTheMillisecond) {
  EXPECT_EQ(IsoUtc(TRecordClock::time_point(0ms)), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(IsoUtc(kStart), "2026-12-16T07:10:03.250Z");
  EXPECT_EQ(IsoUtc(TRecordClock::time_point(951782400999ms)), "2000-02-29T00:00:00.999Z");
}

// Sets an environment variable for one test and puts the old value back.
class TEnv {
 public:
  // A null value removes the variable, which is not the same as setting it to an empty text. The
  // old value is copied into a string before the change, since the pointer from getenv may not
  // outlive a setenv. The name is kept as a pointer and must live as long as the object; the tests
  // pass literals.
  TEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty FOld means that the variable was not set before, so it is removed again rather than
  // left as an empty text.
  ~TEnv() {
    if (FOld) {
      setenv(FName, FOld->c_str(), 1);
    } else {
      unsetenv(FName);
    }
  }
  // A copy would put the old value back a second time, possibly after another change.
  TEnv(const TEnv&) = delete;
  TEnv& operator=(const TEnv&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// An absolute XDG_STATE_HOME wins; unset, empty or relative, it is passed over for .local/state
// under HOME. Without either there is no default path, and the result is empty.
TEST(RecordPath, FollowsTheBaseDirectoryRules) {
  struct TCase {
    const char* stateHome;
    const char* home;
    std::string expected;
  };
  for (const TCase& c : std::vector<TCase>{
           {"/var/state", "/home/op", "/var/state/travik/updates.jsonl"},
           {nullptr, "/home/op", "/home/op/.local/state/travik/updates.jsonl"},
           {"", "/home/op", "/home/op/.local/state/travik/updates.jsonl"},
           {"relative/state", "/home/op", "/home/op/.local/state/travik/updates.jsonl"},
           {nullptr, nullptr, ""}}) {
    // Both variables are set for each case, so the environment of whoever runs the tests cannot
    // decide the result. They are put back at the end of each round.
    const TEnv state("XDG_STATE_HOME", c.stateHome);
    const TEnv home("HOME", c.home);
    EXPECT_EQ(DefaultRecordPath(), c.expected)
        << (c.stateHome ? c.stateHome : "(unset)") << ", " << (c.home ? c.home : "(unset)");
  }
}

TEST(RecordPath, SysfsRootFromTheEnvironment) {
  {
    // The block ends the life of this object, so the variable has its old value again before the
    // loop below sets it anew.
    const TEnv root("TRAVIK_SYSFS_ROOT", "/tmp/fake-sys");
    EXPECT_EQ(SysfsRoot(), "/tmp/fake-sys");
  }
  // Unset and empty both lead to the real tree. The cast gives both elements of the list the same
  // type, without which the list's type could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const TEnv root("TRAVIK_SYSFS_ROOT", value);
    EXPECT_EQ(SysfsRoot(), "/sys");
  }
}

}  // namespace
