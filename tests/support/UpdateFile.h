// Update files as the image store reads them: the eight header lines, then the HEX lines. For tests
// that link the image store.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/uFWVersions.h"

// Every line ended by `eol`: the bytes on the disk are exactly those written.
inline void WriteUpdateFile(const std::filesystem::path& path, const TBl3FileHeader& h,
                            const std::vector<std::string>& lines, const std::string& eol = "\n") {
  std::ofstream out(path, std::ios::binary);
  out << "bootloader=" << h.orv_bl << eol << "bootloader version=" << h.orv_bl_ver << eol
      << "class=" << h.orv_class << eol << "versionH=" << h.orv_verH << eol
      << "versionL=" << h.orv_verL << eol << "platform=" << h.orv_platform << eol
      << "print=" << h.orv_print << eol << "date=" << h.orv_date << eol;
  for (const std::string& line : lines) out << line << eol;
}
