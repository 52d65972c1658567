// The update over the real POSIX port layer against travik-sim on a pseudo-terminal, with the
// worker on its own thread and real pauses.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uCommThread.h"
#include "link/uGlobals.h"
#include "link/uRS232.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GlobalsTest.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/SimProcess.h"
#include "update/uTravikCommThread.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Note = RecordingSink::Notification;
using Notes = std::vector<Note>;

constexpr auto kRunTimeout = std::chrono::seconds(20);
constexpr std::uint16_t kTravik = 26151;
// How much shorter a pause may look in the logger's transcript, and a bound that only proves that
// nothing hangs.
constexpr double kSchedulingSlackMs = 40;
constexpr double kNoHangMs = 1000;

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

const Bytes kWake(8, 0);
const Bytes kIdentify{0x81, 0, 0, 0, 0, 0, 0, 0xAA};
const Bytes kFinish = Text(":0100000533C7");

Notes WithoutProgress(const Notes& notes) {
  Notes out;
  std::copy_if(notes.begin(), notes.end(), std::back_inserter(out),
               [](const Note& n) { return n.first != Notify::kProgress; });
  return out;
}

class UpdateEndToEnd : public TGlobalsTest {
 protected:
  std::string Transcript() const { return (dir_ / "transcript.txt").string(); }
  std::string ImageOut() const { return (dir_ / "image.hex").string(); }

  // travik-sim with a transcript and the programmed image written into the temp folder.
  std::vector<std::string> SimArgs(std::vector<std::string> extra) const {
    extra.insert(extra.end(), {"--transcript", Transcript(), "--image-out", ImageOut()});
    return extra;
  }

  // Starts a worker on `port` and waits for its final notification.
  std::optional<Note> Update(RecordingSink& sink, const std::string& port) {
    StartWorker<TTravikCommThread>(sink, 0, port);
    return sink.WaitFinal(kRunTimeout);
  }

  TTempDir temp_;
  const std::filesystem::path& dir_ = temp_.Path();
};

const TranscriptEntry* FindRx(const std::vector<TranscriptEntry>& t, const Bytes& bytes,
                              std::size_t from = 0) {
  for (std::size_t i = from; i < t.size(); ++i) {
    if (t[i].direction == "RX" && t[i].bytes == bytes) return &t[i];
  }
  return nullptr;
}

// The logger runs its firmware: it is asked to start its boot loader with a frame that gets no
// answer and is followed 1 ms later by the next exchange, whose purge must not take that frame
// back before the logger has read it.
TEST_F(UpdateEndToEnd, CompleteUpdateOfTheEmbeddedImage) {
  SimProcess sim(TRAVIK_SIM_PATH, SimArgs({}));
  RecordingSink sink;
  EXPECT_EQ(Update(sink, sim.PortPath()), Note(0, 0));
  EXPECT_EQ(sim.Stop(), 0);

  EXPECT_EQ(WithoutProgress(sink.Notifications()), (Notes{{20, kTravik},
                                                          {21, 0},
                                                          {20, kClassBL3},
                                                          {21, 0},
                                                          {22, 16},
                                                          {23, 18},
                                                          {24, 0},
                                                          {25, kTravik},
                                                          {27, 1},
                                                          {26, 0},
                                                          {40, 0},
                                                          {40, 1},
                                                          {20, kTravik},
                                                          {0, 0}}));

  const std::vector<std::string> image(EmbeddedImageLines,
                                       EmbeddedImageLines + kEmbeddedImageLineCount - 1);
  const auto programmed = SplitLines(ReadFileText(ImageOut()));
  EXPECT_TRUE(programmed == image) << "the programmed image differs from the embedded one";

  const auto t = ReadTranscript(Transcript());
  std::vector<const TranscriptEntry*> records;
  for (const auto& e : t) {
    if (e.direction == "RX" && e.bytes.size() == 139) records.push_back(&e);
  }
  ASSERT_EQ(records.size(), 502u);
  EXPECT_EQ(records.back()->bytes, Text(image[32]));
  EXPECT_EQ(records[31]->bytes, Text(image[31]));
  EXPECT_EQ(records[32]->bytes, Text(image[33]));
  // Nothing was dropped on the way: every byte belonged to a message the logger took in.
  EXPECT_TRUE(
      std::none_of(t.begin(), t.end(), [](const auto& e) { return e.direction == "DROP"; }));

  // Pauses between the wake frames, before and after the finish record; the times are those at
  // which the logger's side read, so a pause may look shorter by its scheduling delay.
  const auto* wake1 = FindRx(t, kWake);
  ASSERT_NE(wake1, nullptr);
  const auto* wake2 = FindRx(t, kWake, static_cast<std::size_t>(wake1 - t.data()) + 1);
  const auto* finish = FindRx(t, kFinish);
  ASSERT_NE(wake2, nullptr);
  ASSERT_NE(finish, nullptr);
  const auto lastEcho = std::find_if(t.rbegin(), t.rend(), [&](const auto& e) {
    return e.direction == "TX" && e.bytes == records.back()->bytes;
  });
  ASSERT_NE(lastEcho, t.rend());
  const auto* restartIdentify = FindRx(t, kIdentify, static_cast<std::size_t>(finish - t.data()));
  ASSERT_NE(restartIdentify, nullptr);
  EXPECT_GE(wake2->ms - wake1->ms, 100.0 - kSchedulingSlackMs);
  EXPECT_GE(finish->ms - lastEcho->ms, 500.0 - kSchedulingSlackMs);
  EXPECT_LT(finish->ms - lastEcho->ms, 500.0 + kNoHangMs);
  EXPECT_GE(restartIdentify->ms - finish->ms, 2000.0 - kSchedulingSlackMs);
  EXPECT_LT(restartIdentify->ms - finish->ms, 2000.0 + kNoHangMs);
}

// Most cases start the logger in its boot loader, to reach the stage of their fault sooner.
struct FaultCase {
  const char* name;
  std::vector<std::string> args;
  Note final;
  Notes tail;  // last notifications before the final one, progress left out
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class Faults : public UpdateEndToEnd, public testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndTheRunWithTheirNotification) {
  const FaultCase& c = GetParam();
  SimProcess sim(TRAVIK_SIM_PATH, SimArgs(c.args));
  RecordingSink sink;
  EXPECT_EQ(Update(sink, sim.PortPath()), c.final);
  auto notes = WithoutProgress(sink.Notifications());
  ASSERT_FALSE(notes.empty());
  notes.pop_back();
  ASSERT_GE(notes.size(), c.tail.size());
  EXPECT_EQ(Notes(notes.end() - static_cast<std::ptrdiff_t>(c.tail.size()), notes.end()), c.tail);
}

INSTANTIATE_TEST_SUITE_P(
    All, Faults,
    testing::Values(FaultCase{"NeverAnswers", {"--never-answer"}, {13, 0}, {}},
                    FaultCase{"AnswersTooLate", {"--slow-answer-ms", "2000"}, {13, 0}, {}},
                    FaultCase{"Vanishes",
                              {"--start-in-boot-loader", "--vanish-after-record", "3"},
                              {10, 11},
                              {{26, 0}}},
                    FaultCase{"Refuses", {"--refuse", "1"}, {10, 41}, {}},
                    FaultCase{"EchoCorrupt",
                              {"--start-in-boot-loader", "--corrupt-echo", "5"},
                              {10, 44},
                              {{26, 0}, {11, 5}}},
                    FaultCase{"InfoAnswerGarbage",
                              {"--start-in-boot-loader", "--garbage-info", "checksum"},
                              {10, 46},
                              {{20, kClassBL3}, {21, 0}}},
                    FaultCase{"OtherClassAfterRestart",
                              {"--start-in-boot-loader", "--restart-class", "26122"},
                              {10, 45},
                              {{40, 1}, {20, 26122}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateEndToEnd, PortHeldByAnotherProcess) {
  SimProcess sim(TRAVIK_SIM_PATH, SimArgs({}));
  // A lock belongs to the open file, not to the process: this one is held against the worker's
  // open just as another program's would be.
  const int holder = open(sim.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  RecordingSink sink;
  EXPECT_EQ(Update(sink, sim.PortPath()), Note(10, 10));
  EXPECT_EQ(sink.Notifications(), (Notes{{10, 10}}));
  close(holder);
  sim.Stop();
  EXPECT_TRUE(ReadTranscript(Transcript()).empty());
}

// Another program holds the port open without any lock (a terminal program, a modem manager): the
// port is refused as a locked one is, before a byte is written, and the reason names the holder.
TEST_F(UpdateEndToEnd, PortHeldWithoutLockByAnotherProgram) {
  SimProcess sim(TRAVIK_SIM_PATH, SimArgs({}));
  TChildProcess holder(HoldOpen(sim.PortPath()));

  RecordingSink sink;
  EXPECT_EQ(Update(sink, sim.PortPath()), Note(10, 10));
  EXPECT_EQ(sink.Notifications(), (Notes{{10, 10}}));
  EXPECT_EQ(SerialPortProblem(sim.PortPath()),
            sim.PortPath() + ": held by sleep, process " + std::to_string(holder.Pid()));
  holder.Signal(SIGKILL);
  ASSERT_TRUE(holder.Wait(std::chrono::seconds(10)));
  sim.Stop();
  EXPECT_TRUE(ReadTranscript(Transcript()).empty());
}

struct CancelCase {
  const char* name;
  std::vector<std::string> args;
  Note trigger;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.name;
}

class CancelEndToEnd : public UpdateEndToEnd, public testing::WithParamInterface<CancelCase> {};

TEST_P(CancelEndToEnd, EndsWithError20AndNoFinish) {
  const CancelCase& c = GetParam();
  SimProcess sim(TRAVIK_SIM_PATH, SimArgs(c.args));
  RecordingSink sink;
  sink.SetObserver([&](int code, int value) {
    if (Note(code, value) == c.trigger) bCancel = true;
  });
  EXPECT_EQ(Update(sink, sim.PortPath()), Note(10, 20));
  sim.Stop();
  const auto t = ReadTranscript(Transcript());
  EXPECT_EQ(FindRx(t, kFinish), nullptr);
  EXPECT_FALSE(t.empty());
}

INSTANTIATE_TEST_SUITE_P(
    All, CancelEndToEnd,
    testing::Values(CancelCase{"AtIdentify", {}, {21, 0}},
                    CancelCase{"WhileProgramming", {"--start-in-boot-loader"}, {1, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
