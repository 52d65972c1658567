#include <gtest/gtest.h>

#include "ui/uProgressClock.h"

namespace {

using std::chrono::milliseconds;

const TUpdateClock::time_point kT0{};

TUpdateClock::time_point At(std::int64_t ms) {
  return kT0 + milliseconds(ms);
}

// The embedded image: 502 data records, the vector-table record among them.
constexpr TImageShape kEmbedded{502, 502};

// Before programming and before the first record there is no estimate yet, only the elapsed time.
TEST(CliProgressEstimate, NoneBeforeARecordWasSent) {
  TProgressClock clock;
  clock.Start(kT0, false);
  TProgressEstimate e = clock.Progress(At(3000), 5);
  EXPECT_EQ(e.iPercent, 5);
  EXPECT_EQ(e.iElapsedMs, 3000);
  EXPECT_FALSE(e.iRemainingMs);
  EXPECT_FALSE(e.dPayloadBytesPerSec);

  clock.ProgrammingBegins(At(4000), kEmbedded);
  e = clock.Progress(At(4000), 0);
  EXPECT_FALSE(e.iRemainingMs);
  EXPECT_EQ(clock.ElapsedMs(At(4500)), 4500);
}

// A clock used before forgets the earlier attempt at Start.
TEST(CliProgressEstimate, StartForgetsTheEarlierAttempt) {
  TProgressClock clock;
  clock.Start(kT0, true);
  clock.ProgrammingBegins(At(1000), kEmbedded);
  clock.FormatBegins(At(2000));
  clock.Start(At(10000), false);
  EXPECT_EQ(clock.ElapsedMs(At(12000)), 2000);
  EXPECT_FALSE(clock.Progress(At(12000), 50).iRemainingMs);
}

// A run whose every record exchange takes the same time.
struct TPacedRun {
  double msPerRecord;
  std::int64_t programmingAt = 1000;
  // When the report of `percent` comes during programming, with `total` lines of progress.
  std::int64_t ReportAt(int percent, std::int64_t total) const {
    const std::int64_t k = (percent * total + 98) / 99;
    return programmingAt + std::int64_t(double(k + 1) * msPerRecord);
  }
};

// At the last percentages the records are nearly all sent: what is left is mostly the fixed waits
// of the finish (500 ms and 2000 ms), which the estimate must hold.
TEST(CliProgressEstimate, HoldsTheWaitsOfTheFinish) {
  const TPacedRun run{290.0};
  TProgressClock clock;
  clock.Start(kT0, false);
  clock.ProgrammingBegins(At(run.programmingAt), kEmbedded);
  clock.VectorTable(0);
  const TProgressEstimate e = clock.Progress(At(run.ReportAt(98, 502)), 98);
  ASSERT_TRUE(e.iRemainingMs);
  // Four lines and the held vector-table record to go, then the waits.
  EXPECT_GE(*e.iRemainingMs, 2500 + 5 * 290);
  EXPECT_LE(*e.iRemainingMs, 2500 + 5 * 290 + 100);
  ASSERT_TRUE(e.dPayloadBytesPerSec);
  EXPECT_NEAR(*e.dPayloadBytesPerSec, 64 / 0.290, 1.0);
}

// With the memory format, the 1024 blocks (a frame and a status poll, 32 characters on the line)
// and the format's waits come on top.
TEST(CliProgressEstimate, HoldsTheMemoryFormat) {
  const TPacedRun run{278.0};  // 1 ms per character
  TProgressClock clock;
  clock.Start(kT0, true);
  clock.ProgrammingBegins(At(run.programmingAt), kEmbedded);
  const TProgressEstimate e = clock.Progress(At(run.ReportAt(1, 1004)), 1);
  ASSERT_TRUE(e.iRemainingMs);
  const double records = 502 - 12;
  const double format = 1024 * 32 + 10 + 16 + 16 + 10 + 8 + 2000;
  const double finish = 2500 + 13 + 16;
  EXPECT_NEAR(double(*e.iRemainingMs), records * 278 + finish + format, 2.0);

  // During the format: the blocks still to go at the rate of those done, then its end.
  clock.FormatBegins(At(200000));
  const TProgressEstimate last = clock.Progress(At(200000 + 1024 * 40), 99);
  ASSERT_TRUE(last.iRemainingMs);
  EXPECT_GE(*last.iRemainingMs, 2010);
  EXPECT_LE(*last.iRemainingMs, 2010 + 2 * 40);
  // 74 % comes with block 507 (done 1530 of 2046): 508 blocks under way.
  const TProgressEstimate half = clock.Progress(At(200000 + 508 * 40), 74);
  ASSERT_TRUE(half.iRemainingMs);
  EXPECT_NEAR(double(*half.iRemainingMs), 2010 + (1024 - 508) * 40, 2 * 40);
}

// Recorded runs of travik-update against travik-sim paced at 9,600 baud: the times of the
// notifications that the estimate takes, since the start of the attempt, and the end. The estimate
// at a given percentage is held against the time that really remained.
struct TRecordedRun {
  const char* name;
  bool bFormat;
  std::int64_t programmingAt;            // notification 26
  std::optional<std::int64_t> heldAt;    // notification 40 with 0, before the report
  std::optional<std::int64_t> formatAt;  // notification 31, before the report
  int percent;
  std::int64_t reportAt;
  std::int64_t endAt;  // the final notification 0
  friend void PrintTo(const TRecordedRun& c, std::ostream* os) { *os << c.name; }
};

class CliProgressRecorded : public testing::TestWithParam<TRecordedRun> {};

TEST_P(CliProgressRecorded, WithinAFifthOfTheTimeThatRemained) {
  const TRecordedRun& c = GetParam();
  TProgressClock clock;
  clock.Start(kT0, c.bFormat);
  clock.ProgrammingBegins(At(c.programmingAt), kEmbedded);
  if (c.heldAt) clock.VectorTable(0);
  if (c.formatAt) clock.FormatBegins(At(*c.formatAt));
  const TProgressEstimate e = clock.Progress(At(c.reportAt), c.percent);
  ASSERT_TRUE(e.iRemainingMs);
  const double remained = double(c.endAt - c.reportAt);
  EXPECT_NEAR(double(*e.iRemainingMs), remained, 0.2 * remained)
      << "estimated " << *e.iRemainingMs << " ms, " << remained << " ms remained";
}

// Two runs of the embedded image, taken while the machine was busy with builds: without and with
// the switch mf:+.
INSTANTIATE_TEST_SUITE_P(
    Runs, CliProgressRecorded,
    testing::Values(TRecordedRun{"At1Percent", false, 458, {}, {}, 1, 2529, 156029},
                    TRecordedRun{"At50Percent", false, 458, 10041, {}, 50, 76941, 156029},
                    TRecordedRun{"At98Percent", false, 458, 10041, {}, 98, 152049, 156029},
                    TRecordedRun{"FormatAt1Percent", true, 466, {}, {}, 1, 4053, 226771},
                    TRecordedRun{"FormatAt25Percent", true, 466, 9950, {}, 25, 77379, 226771},
                    TRecordedRun{"FormatAt75Percent", true, 466, 9950, 155672, 75, 189627, 226771},
                    TRecordedRun{"FormatAt99Percent", true, 466, 9950, 155672, 99, 224679, 226771}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliFormatDuration, MinutesAndHours) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "00:00"},         {999, "00:00"},         {61000, "01:01"}, {3599999, "59:59"},
      {3600000, "1:00:00"}, {36061000, "10:01:01"}, {-5000, "00:00"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(FormatDuration(ms), text) << ms;
}

}  // namespace
