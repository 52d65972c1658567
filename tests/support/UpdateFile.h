// Update files as the image store reads them: the eight header lines, then the HEX lines. For tests
// that link the image store.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/uFWVersions.h"

inline void WriteUpdateFile(const std::filesystem::path& path, const TBl3FileHeader& h,
                            const std::vector<std::string>& lines) {
  std::ofstream out(path);
  out << "bootloader=" << h.orv_bl << "\nbootloader version=" << h.orv_bl_ver
      << "\nclass=" << h.orv_class << "\nversionH=" << h.orv_verH << "\nversionL=" << h.orv_verL
      << "\nplatform=" << h.orv_platform << "\nprint=" << h.orv_print << "\ndate=" << h.orv_date
      << "\n";
  for (const std::string& line : lines) out << line << "\n";
}
