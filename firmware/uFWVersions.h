// Firmware header record, the display names of class, platform and print codes, the per-platform
// memory regions, and the reader of an update file's header.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Header of a firmware image. A plain value: copies are independent.
struct TBl3FileHeader {
  std::uint16_t orv_class = 0;     // device class the image is for
  std::uint16_t orv_verH = 0;      // firmware version, major
  std::uint16_t orv_verL = 0;      // firmware version, minor (shown with two digits)
  std::uint16_t orv_platform = 0;  // platform code
  std::uint16_t orv_print = 0;     // print (circuit-board revision) code
  std::string orv_date;            // build date, free text
  std::uint16_t orv_bl = 0;        // boot-loader kind: 2, 3, or 0xFFFF for any other
  std::uint16_t orv_bl_ver = 0;    // boot-loader version the image is for

  bool operator==(const TBl3FileHeader&) const = default;
};

// Marks a code that no table lists.
inline constexpr std::uint16_t kUnknownCode = 0xFFFF;

// Display texts; "?" for a code the table does not list.
std::string GetClassText(std::uint16_t wCode);
std::string GetPlatformText(std::uint16_t wCode);
std::string GetPrintText(std::uint16_t wCode);
// The code itself when its table lists it, else 0xFFFF.
std::uint16_t ValidClass(std::uint16_t wCode);
std::uint16_t ValidPlatform(std::uint16_t wCode);
std::uint16_t ValidPrint(std::uint16_t wCode);

// One memory region of a platform, addresses inclusive.
struct TMemoryRegion {
  bool bUsed = false;
  std::int32_t iFirst = 0;
  std::int32_t iLast = 0;
};
// Regions 0 to 6 of a platform.
struct TPlatformInfo {
  std::array<TMemoryRegion, 7> regions{};
};
// Fills `info` completely: the listed regions of `platform`, all others unused with addresses 0.
void GetPlatformInfo(std::uint16_t platform, TPlatformInfo& info);

// A header line that cannot be read or converted. The message names the line and the reason.
class EFileHeaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Value of a "key=value" line: all after the first "=" when the text before it equals `key`
// exactly; otherwise empty.
std::string GetKeyValue(const std::string& line, const std::string& key);
// Reads the header of an update file from its first eight lines `lines` (fewer lines read as empty)
// into `header`, storing each field as its line is read. Returns true; raises EFileHeaderError for
// a value that is not an integer.
bool ReadFileHeader(const std::vector<std::string>& lines, TBl3FileHeader& header);
// The lines of a text without their line ends: a line ends at a line feed, a carriage return and
// line feed, or a carriage return alone. A line end at the very end starts no further line.
std::vector<std::string> SplitTextLines(std::string_view text);
