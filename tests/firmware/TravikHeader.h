// The header of the Travik 1.06 image as an update file writes it, and the values it stands for,
// written out here so that reading it and the embedded image's constant are both checked against
// an independent record.
#pragma once

#include <string>
#include <vector>

#include "firmware/uFWVersions.h"

inline const std::vector<std::string> kTravikHeaderLines = {
    "bootloader=3", "bootloader version=0", "class=26151", "versionH=1",
    "versionL=6",   "platform=16",          "print=18",    "date=28.03.2019 14:07:58",
};

inline const std::string kEndRecord = ":00000001FF";

inline TBl3FileHeader TravikHeader() {
  return {.orv_class = 26151,
          .orv_verH = 1,
          .orv_verL = 6,
          .orv_platform = 16,
          .orv_print = 18,
          .orv_date = "28.03.2019 14:07:58",
          .orv_bl = 3,
          .orv_bl_ver = 0};
}
