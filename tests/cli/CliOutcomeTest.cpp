/*
 * Runs ExitStatus over a table of final notifications and compares the process exit status it
 * gives for each.
 */
#include <gtest/gtest.h>

#include "ui/uUpdateOutcome.h"

namespace {

struct TStatusCase {
  int code;
  int value;
  // Changes the result for value 70 but not for every error: 10/70 gives 70 without the flag and 0
  // with it, while 10/41 stays 41 with it.
  bool bReadInfo;
  int status;
  // GoogleTest finds this by argument-dependent lookup, so a failure names its case as
  // 10-70-read-info instead of dumping raw bytes.
  friend void PrintTo(const TStatusCase& c, std::ostream* os) {
    *os << c.code << "-" << c.value << (c.bReadInfo ? "-read-info" : "");
  }
};

class CliExitStatus : public testing::TestWithParam<TStatusCase> {};

TEST_P(CliExitStatus, FollowsTheFinalNotification) {
  const TStatusCase& c = GetParam();
  EXPECT_EQ(ExitStatus(c.code, c.value, c.bReadInfo), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliExitStatus,
    testing::Values(TStatusCase{0, 0, false, 0}, TStatusCase{0, 0, true, 0},
                    TStatusCase{10, 10, false, 10}, TStatusCase{10, 11, false, 11},
                    TStatusCase{10, 20, false, 20}, TStatusCase{10, 40, false, 40},
                    TStatusCase{10, 43, false, 43}, TStatusCase{10, 47, false, 47},
                    TStatusCase{10, 60, false, 60}, TStatusCase{10, 70, false, 70},
                    TStatusCase{10, 70, true, 0}, TStatusCase{10, 41, true, 41},
                    // error 0 (not an EOrv) and codes the program never raises
                    TStatusCase{10, 0, false, 1}, TStatusCase{10, 30, false, 1},
                    TStatusCase{10, 48, false, 1}, TStatusCase{10, 50, false, 1},
                    TStatusCase{10, -1, false, 1}, TStatusCase{10, 2, false, 1}));

}  // namespace
