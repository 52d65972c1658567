#include <gtest/gtest.h>

#include "link/uGlobals.h"
#include "ui/uSwitches.h"

namespace {

using Params = std::vector<std::string>;

TEST(GetSwitch, MatchingRules) {
  struct Case {
    Params params;
    std::string key, def, expected;
  };
  const Case cases[] = {
      {{"prog", "cc:-"}, "cc:", "", "-"},
      {{"prog", "CC:-"}, "cc:", "", "-"},          // key without regard to case
      {{"prog", "cc:"}, "cc:", "", ""},            // the key alone yields nothing
      {{"prog", "cc:", "cc:x"}, "cc:", "", "x"},   // ...and the search goes on
      {{"prog", "mf:+", "mf:-"}, "mf:", "", "+"},  // first match wins
      {{"cc:-"}, "cc:", "", ""},                   // the program itself is not examined
      {{"prog"}, "f:", "-", "-"},                  // default when absent
      {{"prog", "xcc:-"}, "cc:", "", ""},          // must start with the key
      {{"prog", "mf:Plus"}, "mf:", "", "Plus"},    // value keeps its case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetSwitch(c.params, c.key, c.def), c.expected) << c.params.back();
  }
}

TEST(GetSwitch, ValueIsCutToThousandCharacters) {
  const std::string value(1500, 'v');
  EXPECT_EQ(GetSwitch({"prog", "upid:" + value}, "upid:"), std::string(1000, 'v'));
}

struct Flags {
  bool checkClass = true, checkTarget = true, checkPlatform = true, checkInfo = true;
  bool format = false;
  int fileMode = 0;
  bool idSet = false;
  int id = 0;
  bool operator==(const Flags&) const = default;
};

Flags Read(bool internal, const Params& params) {
  ResetGlobals();
  ReadSwitches(internal, params);
  return Flags{bCheckClass,        bCheckTargetModel, bCheckPlatform, bCheckInfo,
               bFormatAfterUpdate, iFileMode,         bUpdateIdSet,   iUpdateId};
}

TEST(ReadSwitches, OperatorModeHonoursOnlyTheFormatSwitch) {
  Flags expected;
  EXPECT_EQ(Read(false, {"p", "cc:-", "cf:-", "cp:-", "ci:-", "upid:7", "f:+"}), expected);
  expected.format = true;
  EXPECT_EQ(Read(false, {"p", "mf:+"}), expected);
}

TEST(ReadSwitches, InternalModeTable) {
  struct Case {
    Params params;
    Flags expected;
  };
  const Case cases[] = {
      {{"p"}, Flags{.fileMode = 1}},
      {{"p", "CC:-"}, Flags{.checkClass = false, .fileMode = 1}},
      {{"p", "cc:+"}, Flags{.fileMode = 1}},
      {{"p", "cf:-", "cp:-", "ci:-"},
       Flags{.checkTarget = false, .checkPlatform = false, .checkInfo = false, .fileMode = 1}},
      {{"p", "f:+"}, Flags{.fileMode = 2}},
      {{"p", "f:-"}, Flags{.fileMode = 1}},
      {{"p", "mf:+", "mf:-"}, Flags{.format = true, .fileMode = 1}},
      {{"p", "mf:-"}, Flags{.fileMode = 1}},
      {{"p", "upid:65535"}, Flags{.fileMode = 1, .idSet = true, .id = 65535}},
      {{"p", "upid:1"}, Flags{.fileMode = 1, .idSet = true, .id = 1}},
      {{"p", "upid:0"}, Flags{.fileMode = 1}},
      {{"p", "upid:65536"}, Flags{.fileMode = 1}},
      {{"p", "upid:abc"}, Flags{.fileMode = 1}},
      {{"p", "upid:12x"}, Flags{.fileMode = 1}},
      {{"p", "upid:99999999999"}, Flags{.fileMode = 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(true, c.params), c.expected) << c.params.back();
  }
  ResetGlobals();
}

}  // namespace
