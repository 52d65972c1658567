// A test that begins and ends with the program-wide flags at their start values and no update file
// selected, so that no test hands its choices on to the next. For tests that link the update
// sequence (it brings the image store).
#pragma once

#include <gtest/gtest.h>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"

class TGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

 private:
  static void Reset() {
    ResetGlobals();
    LoadFileImage("");
  }
};
