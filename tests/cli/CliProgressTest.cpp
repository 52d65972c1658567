#include <gtest/gtest.h>

#include "cli/uCliProgress.h"

namespace {

using std::chrono::milliseconds;

const TCliClock::time_point kT0{};

struct TEstimateCase {
  const char* name;
  bool bFormat;
  std::optional<int> iProgrammingAtMs;  // notification 26
  std::optional<int> iFormatAtMs;       // notification 31
  std::int64_t iPayloadBytes;
  int iNowMs;
  int iPercent;
  std::int64_t iElapsedMs;
  std::optional<std::int64_t> iRemainingMs;
  std::optional<double> dRate;
  friend void PrintTo(const TEstimateCase& c, std::ostream* os) { *os << c.name; }
};

class CliProgressEstimate : public testing::TestWithParam<TEstimateCase> {};

TEST_P(CliProgressEstimate, FromTheTimesOfTheAttempt) {
  const TEstimateCase& c = GetParam();
  TProgressClock clock;
  // A clock used before: Start must forget the earlier attempt.
  clock.Start(kT0 - milliseconds(60000), !c.bFormat);
  clock.ProgrammingBegins(kT0 - milliseconds(50000), 1);
  clock.FormatBegins(kT0 - milliseconds(40000));

  clock.Start(kT0, c.bFormat);
  if (c.iProgrammingAtMs) {
    clock.ProgrammingBegins(kT0 + milliseconds(*c.iProgrammingAtMs), c.iPayloadBytes);
  }
  if (c.iFormatAtMs) clock.FormatBegins(kT0 + milliseconds(*c.iFormatAtMs));
  const TProgressEstimate e = clock.Progress(kT0 + milliseconds(c.iNowMs), c.iPercent);
  EXPECT_EQ(e.iPercent, c.iPercent);
  EXPECT_EQ(e.iElapsedMs, c.iElapsedMs);
  EXPECT_EQ(e.iRemainingMs, c.iRemainingMs);
  ASSERT_EQ(e.dPayloadBytesPerSec.has_value(), c.dRate.has_value());
  if (c.dRate) {
    EXPECT_NEAR(*e.dPayloadBytesPerSec, *c.dRate, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliProgressEstimate,
    testing::Values(
        // 25 % of the image in 10 s after programming began at 2 s: 30 s to go.
        TEstimateCase{"Quarter", false, 2000, {}, 99 * 64, 12000, 25, 12000, 30000, 25.0 * 64 / 10},
        TEstimateCase{"LastPercent", false, 0, {}, 99 * 64, 99000, 99, 99000, 1000, 64.0},
        // With the format the programming fills up to 49 percent: 49 % is 98/99 of the image.
        TEstimateCase{
            "FormatFirstHalf", true, 0, {}, 99 * 64, 49000, 49, 49000, 51000, 98.0 * 64 / 49},
        // In the format the rate is that of the whole programming, 10 s for the image.
        TEstimateCase{"FormatSecondHalf", true, 0, 10000, 6400, 20000, 80, 20000, 5000, 640.0},
        TEstimateCase{"NoProgrammingYet", false, {}, {}, 0, 3000, 5, 3000, {}, {}},
        TEstimateCase{"NothingMovedYet", false, 1000, {}, 6400, 1500, 0, 1500, {}, {}},
        TEstimateCase{"NoTimeSpent", false, 1000, {}, 6400, 1000, 1, 1000, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliFormatDuration, MinutesAndHours) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "00:00"},         {999, "00:00"},         {61000, "01:01"}, {3599999, "59:59"},
      {3600000, "1:00:00"}, {36061000, "10:01:01"}, {-5000, "00:00"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(FormatDuration(ms), text) << ms;
}

}  // namespace
