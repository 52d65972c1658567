/*
 * Turns numeric class, platform and print codes into display text, supplies a platform's memory
 * regions and parses the header of an update file. Each text getter ends in "?" for an unlisted
 * code, and the matching Valid function calls its getter and tests for that "?", so display and
 * validation cannot disagree. For a header, the caller splits the text with SplitTextLines and
 * hands the lines to ReadFileHeader, which finds each value by line position and key together.
 * Nothing here keeps state between calls; the tables are constants.
 */
#include "firmware/uFWVersions.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "firmware/uFileText.h"

namespace {

// Doubles as the sentinel that Validate looks for, so no table entry may use this text for a
// listed code.
constexpr const char* kUnknownText = "?";

struct TCodeText {
  std::uint16_t wCode;
  const char* sText;
};

constexpr TCodeText kClassTexts[] = {
    {26000, "Prototype"}, {26122, "SD CARD"}, {26151, "Travik"}, {26155, "WLAN Production"},
    {51200, "BL"},        {51201, "BL2"},     {51202, "BL3"},
};

// Class codes that name the other device models of the logger family, inclusive runs.
struct TCodeRun {
  std::uint16_t wFirst;
  std::uint16_t wLast;
};
// No run may cover a code of kClassTexts, because GetClassText tests the runs first and the named
// entry would be hidden. Hence the gaps at 26122, 26151 and 26155. Code 26125 is in neither table
// and reads as "?".
constexpr TCodeRun kOtherModelClasses[] = {
    {26113, 26121}, {26123, 26124}, {26126, 26150}, {26152, 26154}, {26156, 26156},
};

// Indexed by the platform code itself, so the order is fixed: code 0 is "F1612 A" and code 16 is
// "F5328 B". A new name goes at the end; inserting one would rename every later code.
constexpr const char* kPlatformTexts[] = {
    "F1612 A", "F1612 B",  "F2617 B", "F1611 SD", "F1611 B",  "F1610 B", "F1611 C",
    "F2617 C", "F5528 A",  "F1611 D", "F2274 A",  "F5340 SD", "F5328 A", "F5419 A",
    "F5438 A", "F5438 WD", "F5328 B", "F5328 C",  "NINA",
};
// Handled apart from kPlatformTexts, since an array indexed by code would need 65,535 entries to
// reach it.
constexpr std::uint16_t kPlatformSp = 0xFFFE;

// Codes 12 and 24 to 29 are left to kOtherModelPrints. Code 36 is in neither table and reads as
// "?".
constexpr TCodeText kPrintTexts[] = {
    {0, "A0"},
    {1, "A1"},
    {2, "A2"},
    {3, "B3"},
    {4, "C1"},
    {5, "A3"},
    {6, "A5"},
    {7, "C2"},
    {8, "D1"},
    {9, "C3"},
    {10, "A6/A7/A8"},
    {11, "N1/2 Display"},
    {13, "PM0"},
    {14, "N1/2 DAC"},
    {15, "PB0"},
    {16, "E3"},
    {17, "B5"},
    {18, "A9b"},
    {19, "A10"},
    {20, "C5"},
    {21, "C6"},
    {22, "AR9"},
    {23, "PM3"},
    {30, "A9d"},
    {31, "NINA W1 UART"},
    {32, "NINA W1 SPI"},
    {33, "A10 WLAN UART"},
    {34, "A10 WLAN SPI"},
    {35, "NINA B3 UART"},
    {37, "A10e"},
    {38, "A10e WLAN UART"},
    {39, "A10e BLE UART"},
};

// Print codes that name a board revision of one of the other device models.
constexpr TCodeRun kOtherModelPrints[] = {{12, 12}, {24, 29}};

// Both ends of a run count as inside, so a single code is written with equal ends, as in {12, 12}.
bool InRuns(std::uint16_t wCode, const auto& runs) {
  for (const TCodeRun& run : runs) {
    if (wCode >= run.wFirst && wCode <= run.wLast) return true;
  }
  return false;
}

std::string LookUp(std::uint16_t wCode, const auto& table) {
  for (const TCodeText& entry : table) {
    if (entry.wCode == wCode) return entry.sText;
  }
  return kUnknownText;
}

// Compares the contents of the text, not pointers. Code 26151 gives "Travik" and comes back
// unchanged; 26125 gives "?" and becomes 0xFFFF.
std::uint16_t Validate(std::uint16_t wCode, const std::string& sText) {
  return sText == kUnknownText ? kUnknownCode : wCode;
}

// Memory regions 0 to 6 per platform; a platform not listed has none.
constexpr TMemoryRegion Used(std::int32_t iFirst, std::int32_t iLast) {
  return {true, iFirst, iLast};
}
constexpr TMemoryRegion kNone{};

// Ties a platform code to its regions explicitly, so unlike kPlatformTexts the rows are found by
// code and not by position.
struct TPlatformRow {
  std::uint16_t wPlatform;
  TPlatformInfo info;
};

// clang-format off
constexpr TPlatformRow kPlatformRows[] = {
    {0,  {{kNone,                   Used(0x1000, 0x107F), Used(0x1080, 0x10FF), kNone,                kNone,                Used(0x2500, 0xF7FF), kNone}}},
    {1,  {{Used(0x1000, 0x107F),    Used(0x1080, 0x10FF), Used(0x2600, 0x27FF), kNone,                kNone,                Used(0x2800, 0xF7FF), kNone}}},
    {2,  {{Used(0x1000, 0x103F),    Used(0x1040, 0x10BF), Used(0x3200, 0x33FF), Used(0x3100, 0x31FF), kNone,                Used(0x3400, 0xF7FF), kNone}}},
    {3,  {{kNone,                   Used(0x1000, 0x107F), Used(0x1080, 0x10FF), kNone,                kNone,                Used(0x8000, 0xF7FF), kNone}}},
    {4,  {{Used(0x1000, 0x107F),    Used(0x1080, 0x10FF), Used(0x4200, 0x43FF), kNone,                kNone,                Used(0x4400, 0xF7FF), kNone}}},
    {5,  {{Used(0x1000, 0x107F),    Used(0x1080, 0x10FF), Used(0x8200, 0x83FF), kNone,                kNone,                Used(0x8400, 0xF7FF), kNone}}},
    {6,  {{Used(0x1000, 0x107F),    Used(0x1080, 0x10FF), Used(0x4200, 0x43FF), Used(0x4000, 0x41FF), Used(0x4400, 0x45FF), Used(0x4600, 0xF7FF), kNone}}},
    {7,  {{Used(0x1000, 0x103F),    Used(0x1040, 0x10BF), Used(0x3200, 0x33FF), Used(0x3100, 0x31FF), kNone,                Used(0x3A00, 0xF7FF), Used(0x10000, 0x19FFF)}}},
    {8,  {{Used(0x1900, 0x197F),    Used(0x1880, 0x18FF), Used(0x1800, 0x187F), kNone,                kNone,                Used(0x4400, 0xF7FF), Used(0x10000, 0x243FF)}}},
    {9,  {{Used(0x1000, 0x10FF),    Used(0x4000, 0x41FF), Used(0x4200, 0x43FF), Used(0x4400, 0x45FF), Used(0x4600, 0x49FF), Used(0x4A00, 0xF7FF), kNone}}},
    {10, {{Used(0x1000, 0x103F),    kNone,                Used(0x1040, 0x107F), Used(0x1080, 0x10BF), kNone,                Used(0x8000, 0xF7FF), kNone}}},
    {11, {{Used(0x1900, 0x197F),    Used(0x1880, 0x18FF), Used(0x1800, 0x187F), kNone,                kNone,                Used(0x4400, 0xF7FF), Used(0x10000, 0x143FF)}}},
    {12, {{Used(0x1800, 0x187F),    Used(0x4400, 0x45FF), Used(0x4600, 0x47FF), kNone,                kNone,                Used(0x4A00, 0xF7FF), Used(0x10000, 0x243FF)}}},
    {13, {{Used(0x1800, 0x187F),    kNone,                Used(0x5C00, 0x83FF), kNone,                kNone,                Used(0x5C00, 0xF7FF), Used(0x10000, 0x25BFF)}}},
    {14, {{Used(0x1800, 0x187F),    kNone,                Used(0x5C00, 0x7FFF), kNone,                kNone,                Used(0x5C00, 0xF7FF), Used(0x10000, 0x45BFF)}}},
    {15, {{Used(0x1800, 0x187F),    Used(0x5C00, 0x63FF), kNone,                kNone,                kNone,                Used(0x8000, 0xF7FF), Used(0x10000, 0x42BFF)}}},
    {16, {{Used(0x1800, 0x187F),    Used(0x4400, 0x49FF), Used(0x4A00, 0x51FF), kNone,                kNone,                Used(0x5200, 0xF7FF), Used(0x10000, 0x243FF)}}},
    {17, {{Used(0x1800, 0x187F),    Used(0x4400, 0x45FF), Used(0x4600, 0x49FF), kNone,                kNone,                Used(0x6000, 0xF7FF), Used(0x10000, 0x243FF)}}},
    {0xFFFE, {{Used(0x1000, 0x107F), Used(0x1080, 0x10FF), Used(0x4200, 0x43FF), Used(0x4000, 0x41FF), Used(0x4400, 0x45FF), Used(0x4000, 0xF7FF), kNone}}},
};
// clang-format on

// Signed 32-bit decimal, the whole text; the field keeps the low 16 bits.
std::uint16_t HeaderInteger(const std::string& sValue, int iLine, const char* sKey) {
  std::int32_t value = 0;
  const char* first = sValue.data();
  const char* last = first + sValue.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  // Requiring the parse to stop at the end of the text rejects trailing characters such as "16 "
  // or "1.06"; a value beyond 32 bits fails through the error code. Leading spaces and a plus sign
  // are refused too.
  if (sValue.empty() || ec != std::errc{} || end != last) {
    throw EFileHeaderError("line " + std::to_string(iLine) + " (" + sKey + "): \"" +
                           DisplayText(sValue) + "\" is not an integer");
  }
  // Conversion is modulo 65536, so "-1" is stored as 65535.
  return static_cast<std::uint16_t>(value);
}

// Lines 2 to 7 of the update-file header, in file order; line 1 names the boot-loader kind and
// line 8 holds the date.
struct TIntegerLine {
  const char* sKey;
  std::uint16_t TBl3FileHeader::*field;
};
constexpr TIntegerLine kIntegerLines[] = {
    {"bootloader version", &TBl3FileHeader::orv_bl_ver},
    {"class", &TBl3FileHeader::orv_class},
    {"versionH", &TBl3FileHeader::orv_verH},
    {"versionL", &TBl3FileHeader::orv_verL},
    {"platform", &TBl3FileHeader::orv_platform},
    {"print", &TBl3FileHeader::orv_print},
};

// Matches the text exactly, so "03" or an absent line gives 0xFFFF. Unlike the integer lines, this
// one never raises an error.
std::uint16_t BootLoaderKind(const std::string& sValue) {
  if (sValue == "2") return 2;
  if (sValue == "3") return 3;
  return kUnknownCode;
}

// Value of header line `iLine` (counted from 1) for `sKey`; a line the file lacks reads as empty.
std::string HeaderValue(const std::vector<std::string>& lines, int iLine, const char* sKey) {
  const auto index = static_cast<std::size_t>(iLine - 1);
  return index < lines.size() ? GetKeyValue(lines[index], sKey) : std::string();
}

}  // namespace

std::string GetClassText(std::uint16_t wCode) {
  if (InRuns(wCode, kOtherModelClasses)) return "Logger " + std::to_string(wCode);
  return LookUp(wCode, kClassTexts);
}

std::string GetPlatformText(std::uint16_t wCode) {
  if (wCode < std::size(kPlatformTexts)) return kPlatformTexts[wCode];
  if (wCode == kPlatformSp) return "F1611 C-SP";
  return kUnknownText;
}

std::string GetPrintText(std::uint16_t wCode) {
  if (InRuns(wCode, kOtherModelPrints)) return "Board " + std::to_string(wCode);
  return LookUp(wCode, kPrintTexts);
}

std::uint16_t ValidClass(std::uint16_t wCode) {
  return Validate(wCode, GetClassText(wCode));
}
std::uint16_t ValidPlatform(std::uint16_t wCode) {
  return Validate(wCode, GetPlatformText(wCode));
}
std::uint16_t ValidPrint(std::uint16_t wCode) {
  return Validate(wCode, GetPrintText(wCode));
}

// A platform can have a name and still no row: code 18 is "NINA" but gets seven unused regions.
void GetPlatformInfo(std::uint16_t platform, TPlatformInfo& info) {
  info = TPlatformInfo{};
  for (const TPlatformRow& row : kPlatformRows) {
    if (row.wPlatform == platform) info = row.info;
  }
}

// The key match is case-sensitive and trims nothing. Only the first "=" separates, so "date=a=b"
// yields "a=b". An empty result does not tell a wrong key from an empty value.
std::string GetKeyValue(const std::string& line, const std::string& key) {
  const auto pos = line.find('=');
  if (pos == std::string::npos || std::string_view(line).substr(0, pos) != key) return {};
  return line.substr(pos + 1);
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // With no further line end, find_first_of returns npos, which the minimum turns into the
    // text's end so that the last line is kept.
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + 1;
    // Skips the line feed of a CR LF pair, which would otherwise add an empty line. "a\r\n\r\nb"
    // gives "a", "" and "b".
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

bool ReadFileHeader(const std::vector<std::string>& lines, TBl3FileHeader& header) {
  int iLine = 1;
  header.orv_bl = BootLoaderKind(HeaderValue(lines, iLine++, "bootloader"));
  for (const TIntegerLine& entry : kIntegerLines) {
    header.*entry.field = HeaderInteger(HeaderValue(lines, iLine, entry.sKey), iLine, entry.sKey);
    ++iLine;
  }
  // After the six integer lines iLine is 8. The date is taken as it stands, and a missing one
  // becomes empty without an error.
  header.orv_date = HeaderValue(lines, iLine, "date");
  return true;
}
