// Update files as the image store reads them: the eight header lines, then the HEX lines. For tests
// that link the image store.
#pragma once

#include <array>
#include <cstdio>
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

// `line`, a HEX record, with its first data byte changed and its checksum mended: every check of
// the line still passes, only the image differs.
inline std::string TamperedRecord(const std::string& line) {
  std::vector<unsigned> bytes;
  for (std::size_t at = 1; at + 1 < line.size(); at += 2) {
    bytes.push_back(static_cast<unsigned>(std::stoul(line.substr(at, 2), nullptr, 16)));
  }
  bytes[4] ^= 0x01;
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  bytes.back() = (0x100 - sum % 0x100) % 0x100;
  std::string text = ":";
  std::array<char, 3> pair{};
  for (const unsigned byte : bytes) {
    std::snprintf(pair.data(), pair.size(), "%02X", byte);
    text += pair.data();
  }
  return text;
}
