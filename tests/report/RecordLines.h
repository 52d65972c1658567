// Record lines for the reports' tests, the benchmark and the pictures, made by the record's own
// line builder, as travik-update writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "record/uUpdateRecord.h"

// One update: when and where it ran and how it ended.
struct TLineFields {
  std::string sStartUtc = "2027-01-04T07:00:00.000Z";
  std::int64_t iDurationMs = 150'000;
  std::string sHost = "line-a";
  std::string sPort = "/dev/ttyUSB0";
  std::optional<std::string> sSerial = "A10K7Q2X";  // empty: no USB (a serial server's port)
  std::optional<std::string> sUsbPath;              // "1-1.3"
  bool bImage = true;                               // programming began
  std::string sImageVersion = "1.06";
  std::optional<std::string> sImageFile;  // empty: the built-in image
  std::string sImageSha256 = "2a0294061db7f0e028ee5a1142cfc7dc97909cd07c136222c6099cd45a5f2d92";
  std::optional<int> iErrorCode;  // empty: passed; 20: cancelled
  std::string sText;              // default: the texts of the programs
  int iRepeats = 0;
  std::optional<std::string> sJob;
  std::string sImageName = "Travik";
};

// The record line (with its line end).
std::string RecordLine(const TLineFields& fields);

// "2027-01-04T07:00:00.000Z" plus `iMs`.
std::string UtcPlus(const std::string& sStartUtc, std::int64_t iMs);
