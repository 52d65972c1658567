/*
 * Checks, without any window, the functions that turn a worker's notification, a code and a value,
 * into texts for the operator and instructions for the main window. NotificationReaction returns
 * both in one struct, so a test calls it and compares the fields. Texts that name an image also
 * depend on the globals iSelectedImage and FileImageHeader, which therefore have to be set before
 * the call. The other tests cover the question before an update, the start text, the report line
 * and the image overview.
 */
#include <gtest/gtest.h>

#include <regex>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "ui/uNotificationTexts.h"

namespace {

using Text = std::optional<std::string>;

struct Row {
  int code;
  int value;
  // In these three fields {} means that nothing goes to that place, which the comparison keeps
  // apart from an empty string.
  Text report;
  Text status;
  Text window;
  // GoogleTest finds this by argument-dependent lookup and prints a failing row as code and value,
  // such as 10-44, instead of dumping its bytes.
  friend void PrintTo(const Row& r, std::ostream* os) { *os << r.code << "-" << r.value; }
};

class NotificationTexts : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ResetGlobals();
    // Rows 0, 26 and 27 name the selected image. Index 1 picks the embedded one, hence "Travik
    // V1.06" in their texts; it is set after the reset so that the reset cannot replace it.
    iSelectedImage = 1;
  }
};

TEST_P(NotificationTexts, GoToReportStatusAndWindowAsListed) {
  const Row& row = GetParam();
  const TReaction r = NotificationReaction(row.code, row.value, "/dev/ttyUSB3");
  EXPECT_TRUE(r.bHandled);
  EXPECT_EQ(r.sReport, row.report);
  EXPECT_EQ(r.sStatus, row.status);
  EXPECT_EQ(r.sWindow, row.window);
}

const std::string kDone = "Update Travik V1.06 succesfully completed.";
const std::string kPort = "Aborted because serial port \"/dev/ttyUSB3\" is not ready!";
const std::string kIo = "Aborted because error when reading/writing to serial port!";
const std::string kFatal = "Fatal Exception has occurred!";

// Versions arrive as one number with the major part in the high byte and the minor part in the low
// byte: 0x010A splits into 1 and 10 and reads "Version 1.10". Error values 30 and 50 expect the
// same text as 0. Error 43 goes to the window only, while 44 skips the window because the update
// repeats at once.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, NotificationTexts,
    ::testing::Values(
        Row{0, 0, kDone, kDone, kDone}, Row{1, 57, "Progress 57%", {}, {}},
        Row{10, 0, kFatal, kFatal, kFatal}, Row{10, 10, kPort, kPort, kPort},
        Row{10, 11, kIo, kIo, kIo},
        Row{10, 20, "Process cancelled!", "Process cancelled!", "Process cancelled!"},
        Row{10, 30, kFatal, kFatal, kFatal},
        Row{10, 40, "Aborted because no update is available for this logger!",
            "Aborted because no update is available for this logger!",
            "Aborted because no update is available for this logger!"},
        Row{10, 41, "Aborted because the logger is not ready!",
            "Aborted because the logger is not ready!", "Aborted because the logger is not ready!"},
        Row{10, 42, "Aborted because last line is wrong !", "Aborted because last line is wrong !",
            "Aborted because last line is wrong !"},
        Row{10, 43, {}, {}, "Aborted because conversion error!"},
        Row{10, 44, "Repeat because programming error!", "Repeat because programming error!", {}},
        Row{10, 45, "Update was not successfull!", "Update was not successfull!",
            "Update was not successfull!"},
        Row{10, 46, "Aborted because the logger transmitted an invalid answer!",
            "Aborted because the logger transmitted an invalid answer!",
            "Aborted because the logger transmitted an invalid answer!"},
        Row{10, 47, "There is no update available or the logger has another update ID!",
            "There is no update available or the logger has another update ID!",
            "There is no update available or the logger has another update ID!"},
        Row{10, 50, kFatal, kFatal, kFatal},
        Row{10, 60, "Format was not successfull!", "Format was not successfull!",
            "Format was not successfull!"},
        Row{10, 70, "Only read update info!", "Only read update info!", "Only read update info!"},
        Row{11,
            33,
            "Aborted because programming error at line 33 !",
            "Aborted because programming error at line 33 !",
            {}},
        Row{12, 7, "Aborted because conversion error at line  7 !", {}, {}},
        Row{13,
            0,
            "Repeat update because communication error!",
            "Repeat update because communication error!",
            {}},
        Row{20, 51201, "Class 51201 [BL2]", {}, {}}, Row{20, 26125, "Class 26125 [?]", {}, {}},
        Row{21, 0x0300, "Version 3.0", {}, {}}, Row{21, 0x010A, "Version 1.10", {}, {}},
        Row{22, 65535, "Platform 65535 [?]", {}, {}}, Row{22, 16, "Platform 16 [F5328 B]", {}, {}},
        Row{23, 18, "Print 18 [A9b]", {}, {}}, Row{24, 4660, "Info 4660", {}, {}},
        Row{25, 26151, "Update class 26151 [Travik]", {}, {}},
        Row{26, 0, "Update Travik V1.06, A9b, BL3.0", "Update Travik V1.06, A9b, BL3.0", {}},
        Row{27, 1, "Check Travik V1.06, A9b, BL3.0", {}, {}},
        Row{31, 0, "Format..", "Format..", {}}, Row{40, 0, "Vector table is saved.", {}, {}},
        Row{40, 1, "Vector table is programmed.", {}, {}}, Row{40, 2, {}, {}, {}}));

// bHandled tells a code without a row from a handled one that shows nothing, such as code 40 with
// value 2 in the table above.
TEST(NotificationReaction, CodesWithoutRowAreIgnored) {
  for (int code : {2, 9, 14, 28, 30, 32, 41, 99, -1}) {
    const TReaction r = NotificationReaction(code, 5, "p");
    EXPECT_FALSE(r.bHandled) << code;
    // The optionals are tested for presence, not content, so even an empty string in one of them
    // fails.
    EXPECT_FALSE(r.sReport || r.sStatus || r.sWindow || r.bSetIdle || r.bBeep) << code;
  }
}

// Final does not imply idle: 13 is final but leaves the running state alone because a restart
// follows after a pause, whereas error 44 sets idle and restarts at once. A progress of -1 is what
// reactions without a progress value carry.
TEST(NotificationReaction, FinalNotificationsSetIdleBeepAndRestartAsListed) {
  struct Case {
    int code, value;
    bool idle, beep;
    TRestart restart;
    int progress;
  };
  const Case cases[] = {
      {0, 0, true, false, TRestart::kNone, 100},        {10, 20, true, true, TRestart::kNone, -1},
      {10, 44, true, true, TRestart::kAtOnce, -1},      {10, 70, true, true, TRestart::kNone, -1},
      {13, 0, false, false, TRestart::kAfterPause, -1},
  };
  iSelectedImage = 1;
  for (const Case& c : cases) {
    const TReaction r = NotificationReaction(c.code, c.value, "p");
    EXPECT_TRUE(r.bFinal) << c.code << "/" << c.value;
    EXPECT_EQ(r.bSetIdle, c.idle) << c.code << "/" << c.value;
    EXPECT_EQ(r.bBeep, c.beep) << c.code << "/" << c.value;
    EXPECT_EQ(r.restart, c.restart) << c.code << "/" << c.value;
    EXPECT_EQ(r.iProgress, c.progress) << c.code << "/" << c.value;
  }
  EXPECT_TRUE(NotificationReaction(13, 0, "p").bStatusFirst);
  const TReaction progress = NotificationReaction(1, 57, "p");
  EXPECT_FALSE(progress.bFinal);
  EXPECT_EQ(progress.iProgress, 57);
  EXPECT_TRUE(progress.bTitleFromProgress);
}

// Index 0 takes the header from FileImageHeader. Its minor version 5 is padded to two digits,
// giving V2.05, while the last two fields, 3 and 0, stay unpadded as BL3.0.
TEST(NotificationReaction, SuccessTextNamesTheImageThatWasSelected) {
  FileImageHeader = TBl3FileHeader{26122, 2, 5, 16, 18, "today", 3, 0};
  iSelectedImage = 0;
  EXPECT_EQ(NotificationReaction(0, 0, "p").sWindow, "Update SD CARD V2.05 succesfully completed.");
  EXPECT_EQ(NotificationReaction(26, 0, "p").sReport, "Update SD CARD V2.05, A9b, BL3.0");
  iSelectedImage = -1;
  // No image: the accessor's header of unknown codes.
  EXPECT_EQ(NotificationReaction(0, 0, "p").sWindow, "Update ? V0.00 succesfully completed.");
  // A plain TEST has no fixture to reset the global, so the header is emptied here for tests that
  // run later in the same process.
  FileImageHeader = TBl3FileHeader{};
}

// UpdatePrompt takes no arguments and reads both globals. The format flag wins in all three modes;
// without it only mode 0 has a prompt.
TEST(UpdatePrompt, FollowsFormatFlagThenMode) {
  struct Case {
    bool format;
    int mode;
    Text prompt;
  };
  const Case cases[] = {
      {false, 0, kPromptSave},  {false, 1, {}},           {false, 2, {}},
      {true, 0, kPromptFormat}, {true, 1, kPromptFormat}, {true, 2, kPromptFormat},
  };
  for (const Case& c : cases) {
    ResetGlobals();
    bFormatAfterUpdate = c.format;
    iFileMode = c.mode;
    EXPECT_EQ(UpdatePrompt(), c.prompt) << c.format << " " << c.mode;
  }
  ResetGlobals();
}

TEST(OperatorTexts, StartTextAndReportLine) {
  EXPECT_EQ(StartText("/dev/ttyACM0"), "Start at serial port \"/dev/ttyACM0\"");
  const std::string line = ReportLine("Class 51201 [BL2]");
  // regex_match has to cover the whole line, so stray text at either end fails. The time is
  // checked by its form and range only, since the clock differs from run to run.
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(([01]\d|2[0-3])-[0-5]\d-[0-5]\d -> Class 51201 \[BL2\])")))
      << line;
}

TEST(OverviewRow, ShowsHeaderFieldsAsTexts) {
  const auto embedded = ImageRowTexts(EmbeddedImageHeader);
  EXPECT_EQ(embedded, (std::array<std::string, 6>{"Travik", "1.06", "F5328 B", "A9b",
                                                  "28.03.2019 14:07:58", "3.0"}));
  // Numbers without a known text become "?", an empty date stays empty, and wide values are not
  // cut: 123 gives 1.123 and 0xFFFF gives 65535.
  const auto odd = ImageRowTexts(TBl3FileHeader{26125, 1, 123, 19, 36, "", 0xFFFF, 2});
  EXPECT_EQ(odd, (std::array<std::string, 6>{"?", "1.123", "?", "?", "", "65535.2"}));
}

}  // namespace
