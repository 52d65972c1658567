// The update controller driven by a scripted worker: which attempts it starts and with which
// cancel, when a repeat comes and when the limit of repeats or a close ends the update instead, the
// outcome and exit status, and the record line it writes once per update.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "link/uGlobals.h"
#include "tests/support/GlobalsTest.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/Sha256Sum.h"
#include "tests/support/UpdateFile.h"
#include "ui/uUpdateController.h"

namespace {

namespace fs = std::filesystem;

// One start of a worker, as the controller asked for it.
struct TStart {
  int iAttempt = 0;  // as told to the view before the worker
  int cmd = 0;
  std::string sPort;
  // The cancel the worker finds at its first try, once the start has returned.
  bool bCancelSeen = false;

  bool operator==(const TStart&) const = default;
};

// What a script does next: a notification of the worker, the operator's cancel, the program
// closing, or the view calling Repeat() when a step asked for it (after its pause).
struct TNotify {
  int code, value;
};
struct TCancel {};
struct TClose {};
struct TRepeat {};
using TAction = std::variant<TNotify, TCancel, TClose, TRepeat>;

struct TCase {
  const char* name;
  std::vector<TAction> script;
  std::optional<int> iMaxRepeats;
  bool bReadInfo = false;
  bool bStickyCancel = false;
  // The restart the steps asked for, one per final notification.
  std::vector<TRestart> restarts;
  std::vector<TStart> starts;
  // The outcome: final code, error code, exit status, text; empty when the update has not ended.
  std::optional<std::tuple<int, std::optional<int>, int, std::string>> outcome;
  int iRecordedRepeats = 0;
};

constexpr const char* kPort = "/dev/ttyACM7";
constexpr const char* kDone = "Update Travik V1.06 succesfully completed.";

class UpdateControllerTest : public TGlobalsTest, public ::testing::WithParamInterface<TCase> {
 protected:
  void SetUp() override {
    TGlobalsTest::SetUp();
    FDir = fs::temp_directory_path() / ("controller-" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    CommThreadClass = [this](INotificationSink&, std::int32_t cmd, const std::string& sPort) {
      FStarts.push_back({FiAttemptTold, cmd, sPort, false});
      // The worker chooses the embedded image, which the texts of notification 0 name.
      iSelectedImage = 1;
    };
  }
  void TearDown() override {
    CommThreadClass = nullptr;
    fs::remove_all(FDir);
    TGlobalsTest::TearDown();
  }

  std::vector<nlohmann::json> RecordLines() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(FDir / "updates.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  fs::path FDir;
  std::vector<TStart> FStarts;
  int FiAttemptTold = 0;
  RecordingSink FSink;
};

using R = TRestart;

const TCase kCases[] = {
    {"Success",
     {TNotify{1, 50}, TNotify{0, 0}},
     {},
     false,
     false,
     {R::kNone},
     {{1, 0, kPort, false}},
     {{0, std::nullopt, 0, kDone}},
     0},
    // 13: a new attempt with the notified command after the pause; a cancel asked for before the
    // pause reaches it.
    {"CommunicationErrorRepeatsWithTheCancelCarriedOver",
     {TNotify{13, 0}, TCancel{}, TRepeat{}, TNotify{10, 20}},
     {},
     false,
     false,
     {R::kAfterPause, R::kNone},
     {{1, 0, kPort, false}, {2, 0, kPort, true}},
     {{10, 20, 20, "Process cancelled!"}},
     1},
    // 44: at once, and the new attempt starts without the cancel.
    {"ProgrammingErrorRepeatsAtOnceWithoutTheCancel",
     {TNotify{11, 4}, TCancel{}, TNotify{10, 44}, TRepeat{}, TNotify{0, 0}},
     {},
     false,
     false,
     {R::kAtOnce, R::kNone},
     {{1, 0, kPort, false}, {2, 0, kPort, false}},
     {{0, std::nullopt, 0, kDone}},
     1},
    {"CommunicationErrorsUpToTheLimit",
     {TNotify{13, 0}, TRepeat{}, TNotify{13, 0}},
     1,
     false,
     false,
     {R::kAfterPause, R::kNone},
     {{1, 0, kPort, false}, {2, 0, kPort, false}},
     {{13, 30, 30, "Aborted because communication error after 1 repeats!"}},
     1},
    {"ProgrammingErrorWithNoRepeatAllowed",
     {TNotify{10, 44}},
     0,
     false,
     false,
     {R::kNone},
     {{1, 0, kPort, false}},
     {{10, 44, 44, "Aborted because programming error after 0 repeats!"}},
     0},
    {"ReadInfoEndsWithSeventyAsItsSuccess",
     {TNotify{10, 70}},
     {},
     true,
     false,
     {R::kNone},
     {{1, 0, kPort, false}},
     {{10, 70, 0, "Only read update info!"}},
     0},
    {"SeventyWithoutReadInfoIsItsOwnStatus",
     {TNotify{10, 70}},
     {},
     false,
     false,
     {R::kNone},
     {{1, 0, kPort, false}},
     {{10, 70, 70, "Only read update info!"}},
     0},
    {"ErrorWithoutATextIsFatal",
     {TNotify{10, 50}},
     {},
     false,
     false,
     {R::kNone},
     {{1, 0, kPort, false}},
     {{10, 50, 1, "Fatal Exception has occurred!"}},
     0},
    // A cancel that outlasts its attempt (a signal) reaches every attempt, also after 44.
    {"StickyCancelReachesEveryAttempt",
     {TNotify{10, 44}, TRepeat{}, TNotify{10, 20}},
     {},
     false,
     true,
     {R::kAtOnce, R::kNone},
     {{1, 0, kPort, true}, {2, 0, kPort, true}},
     {{10, 20, 20, "Process cancelled!"}},
     1},
    // Closing while a worker runs cancels it; its 13 then ends the update instead of a repeat.
    {"CloseWhileTheWorkerRunsEndsOnItsFinal",
     {TClose{}, TNotify{13, 0}, TRepeat{}},
     {},
     false,
     false,
     {R::kNone},
     {{1, 0, kPort, false}},
     {{13, 30, 1, "Repeat update because communication error!"}},
     0},
    // Closing in the pause ends the update as its last worker did; no attempt follows.
    {"CloseInThePauseEndsAtOnce",
     {TNotify{13, 0}, TClose{}, TRepeat{}},
     {},
     false,
     false,
     {R::kAfterPause},
     {{1, 0, kPort, false}},
     std::nullopt,
     0},
    // A step that asked for no repeat starts nothing when Repeat() is called anyway.
    {"RepeatWithoutAStepThatAskedStartsNothing",
     {TRepeat{}, TNotify{0, 0}, TRepeat{}},
     {},
     false,
     false,
     {R::kNone},
     {{1, 0, kPort, false}},
     {{0, std::nullopt, 0, kDone}},
     0},
};

TEST_P(UpdateControllerTest, FollowsItsScript) {
  const TCase& c = GetParam();
  TUpdateSettings settings{"travik-update", (FDir / "updates.jsonl").string(),
                           "/nonexistent",  c.iMaxRepeats,
                           c.bReadInfo,     nullptr};
  if (c.bStickyCancel) settings.CancelRequested = [] { return true; };
  TUpdateController controller(settings, FSink, [this](int iAttempt) { FiAttemptTold = iAttempt; });
  controller.Start(kPort, kPort, std::nullopt);
  FStarts.back().bCancelSeen = bCancel;

  std::vector<TRestart> restarts;
  std::optional<TOutcome> outcome;
  bool bClosedInPause = false;
  for (const TAction& action : c.script) {
    if (const auto* n = std::get_if<TNotify>(&action)) {
      const TUpdateStep step = controller.OnNotification(n->code, n->value);
      if (step.reaction.bFinal) restarts.push_back(step.restart);
      EXPECT_FALSE(step.sRecordError) << *step.sRecordError;
      if (step.outcome) {
        EXPECT_FALSE(outcome) << "a second outcome";
        outcome = step.outcome;
      }
    } else if (std::holds_alternative<TCancel>(action)) {
      controller.Cancel();
    } else if (std::holds_alternative<TClose>(action)) {
      std::optional<std::string> error;
      const bool bWait = controller.Close(error);
      EXPECT_EQ(bWait, controller.WorkerAlive());
      EXPECT_FALSE(error);
      bClosedInPause = !bWait;
    } else {
      const std::size_t before = FStarts.size();
      controller.Repeat();
      if (FStarts.size() > before) FStarts.back().bCancelSeen = bCancel;
    }
  }

  EXPECT_EQ(restarts, c.restarts);
  EXPECT_EQ(FStarts, c.starts);
  EXPECT_FALSE(controller.Running());
  ASSERT_EQ(outcome.has_value(), c.outcome.has_value());
  if (outcome) {
    const auto& [finalCode, errorCode, exitStatus, text] = *c.outcome;
    EXPECT_EQ(outcome->iFinalCode, finalCode);
    EXPECT_EQ(outcome->iErrorCode, errorCode);
    EXPECT_EQ(outcome->iExitStatus, exitStatus);
    EXPECT_EQ(outcome->sInfo, text);
  }

  // One line for the whole update, whichever way it ended.
  const std::vector<nlohmann::json> lines = RecordLines();
  ASSERT_EQ(lines.size(), 1u);
  const nlohmann::json& line = lines[0];
  EXPECT_EQ(line["program"], "travik-update");
  EXPECT_EQ(line["port"], kPort);
  EXPECT_EQ(line["repeats"], c.iRecordedRepeats);
  if (outcome) {
    EXPECT_EQ(line["outcome"]["final_code"], *outcome->iFinalCode);
    EXPECT_EQ(line["outcome"]["text"], outcome->sInfo);
    EXPECT_EQ(line["outcome"]["success"], outcome->iFinalCode == 0);
  } else {
    ASSERT_TRUE(bClosedInPause);
    EXPECT_EQ(line["outcome"]["final_code"], 13);
    EXPECT_EQ(line["outcome"]["error_code"], 30);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, UpdateControllerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The record keeps the reason why the port could not be opened on a line below the text the
// operator read; the outcome carries it apart, for the programs to show it their way.
TEST_F(UpdateControllerTest, PortThatCannotBeOpenedKeepsItsCause) {
  const fs::path port = FDir / "not-a-port";
  fs::create_directories(FDir);
  std::ofstream(port) << "x";
  TUpdateController controller({"travik-update", (FDir / "updates.jsonl").string(), "/nonexistent",
                                std::nullopt, false, nullptr},
                               FSink, nullptr);
  controller.Start(port.string(), "COM9", std::nullopt);
  const TUpdateStep step = controller.OnNotification(10, 10);
  ASSERT_TRUE(step.outcome);
  EXPECT_EQ(step.outcome->sInfo, "Aborted because serial port \"COM9\" is not ready!");
  ASSERT_TRUE(step.outcome->sCause);
  EXPECT_FALSE(step.outcome->sCause->empty());
  EXPECT_EQ(step.outcome->iExitStatus, 10);
  const std::vector<nlohmann::json> lines = RecordLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["outcome"]["text"], step.outcome->sInfo + "\r\n" + *step.outcome->sCause);
}

// Notification 26 names the image that programming begins with, for --json and the record alike:
// the built-in image by the hash of its HEX file, an update file by its full path and the hash of
// its bytes.
TEST_F(UpdateControllerTest, ProgrammingNamesTheImageByItsSha256) {
  fs::create_directories(FDir);
  const fs::path file = FDir / "update.txt";
  WriteUpdateFile(file, {26151, 1, 7, 16, 18, "today", 3, 0}, {":00000001FF"}, "\r\n");
  const struct {
    std::optional<std::string> sFile;  // as the operator gave it
    nlohmann::json image;
  } cases[] = {
      {std::nullopt,
       {{"name", "Travik"},
        {"version", "1.06"},
        {"date", EmbeddedImageHeader.orv_date},
        {"file", nullptr},
        {"sha256", Sha256Sum(EmbeddedHexFile())}}},
      {fs::relative(file).string(),
       {{"name", "Travik"},
        {"version", "1.07"},
        {"date", "today"},
        {"file", file.string()},
        {"sha256", Sha256Sum(file)}}},
  };
  // The worker's selection keeps the image that was loaded: the file image, else the embedded one.
  CommThreadClass = [](INotificationSink&, std::int32_t, const std::string&) {
    if (iSelectedImage != 0) iSelectedImage = 1;
  };
  for (const auto& c : cases) {
    fs::remove(FDir / "updates.jsonl");
    std::optional<TUpdateFile> imageFile;
    std::string reason;
    ASSERT_TRUE(LoadUpdateImage(c.sFile, imageFile, reason)) << reason;
    TUpdateController controller({"travik-update", (FDir / "updates.jsonl").string(),
                                  "/nonexistent", std::nullopt, false, nullptr},
                                 FSink, nullptr);
    controller.Start(kPort, kPort, imageFile);
    const TUpdateStep step = controller.OnNotification(26, 0);
    ASSERT_TRUE(step.image.has_value());
    EXPECT_EQ(nlohmann::json::parse(RecordImageJson(*step.image).dump()), c.image);
    controller.OnNotification(0, 0);
    const std::vector<nlohmann::json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["image"], c.image);
  }
}

}  // namespace
