#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "firmware/uFWVersions.h"
#include "tests/firmware/TravikHeader.h"

namespace {

// --- Name tables and validators ---

struct NameTable {
  const char* name;
  std::function<std::string(std::uint16_t)> text;
  std::function<std::uint16_t(std::uint16_t)> valid;
  std::set<std::uint16_t> listed;  // every code the table lists
};

std::set<std::uint16_t> Codes(std::initializer_list<std::pair<int, int>> runs) {
  std::set<std::uint16_t> codes;
  for (const auto& [first, last] : runs) {
    for (int c = first; c <= last; ++c) codes.insert(static_cast<std::uint16_t>(c));
  }
  return codes;
}

std::vector<NameTable> Tables() {
  return {
      {"class", GetClassText, ValidClass,
       Codes({{26000, 26000}, {26113, 26124}, {26126, 26156}, {0xC800, 0xC802}})},
      {"platform", GetPlatformText, ValidPlatform, Codes({{0, 18}, {0xFFFE, 0xFFFE}})},
      {"print", GetPrintText, ValidPrint, Codes({{0, 35}, {37, 39}})},
  };
}

// Over the whole 16-bit range: a listed code has a real text and validates to itself; every other
// code reads "?" and validates to 0xFFFF.
TEST(NameTableTest, ExactlyTheListedCodesAreKnown) {
  for (const auto& table : Tables()) {
    for (int c = 0; c <= 0xFFFF; ++c) {
      const auto code = static_cast<std::uint16_t>(c);
      const bool listed = table.listed.contains(code);
      const std::string text = table.text(code);
      if (listed) {
        ASSERT_FALSE(text.empty()) << table.name << " " << c;
        ASSERT_NE(text, "?") << table.name << " " << c;
        ASSERT_EQ(table.valid(code), code) << table.name << " " << c;
      } else {
        ASSERT_EQ(text, "?") << table.name << " " << c;
        ASSERT_EQ(table.valid(code), kUnknownCode) << table.name << " " << c;
      }
    }
  }
}

TEST(NameTableTest, ClassTexts) {
  const struct {
    std::uint16_t code;
    const char* text;
  } cases[] = {
      {26000, "Prototype"},
      {26122, "SD CARD"},
      {26151, "Travik"},
      {26155, "WLAN Production"},
      {0xC800, "BL"},
      {0xC801, "BL2"},
      {0xC802, "BL3"},
      {26113, "Logger 26113"},
      {26124, "Logger 26124"},
      {26126, "Logger 26126"},
      {26156, "Logger 26156"},
      {26125, "?"},
      {26157, "?"},
      {0xC803, "?"},
      {0xFFFF, "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetClassText(c.code), c.text) << c.code;
}

TEST(NameTableTest, PlatformTexts) {
  const struct {
    std::uint16_t code;
    const char* text;
  } cases[] = {
      {0, "F1612 A"},  {3, "F1611 SD"}, {10, "F2274 A"},        {15, "F5438 WD"}, {16, "F5328 B"},
      {17, "F5328 C"}, {18, "NINA"},    {0xFFFE, "F1611 C-SP"}, {19, "?"},        {0xFFFF, "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPlatformText(c.code), c.text) << c.code;
}

TEST(NameTableTest, PrintTexts) {
  const struct {
    std::uint16_t code;
    const char* text;
  } cases[] = {
      {0, "A0"},        {10, "A6/A7/A8"},      {11, "N1/2 Display"},
      {12, "Board 12"}, {13, "PM0"},           {18, "A9b"},
      {23, "PM3"},      {24, "Board 24"},      {29, "Board 29"},
      {30, "A9d"},      {35, "NINA B3 UART"},  {36, "?"},
      {37, "A10e"},     {39, "A10e BLE UART"}, {40, "?"},
      {0xFFFF, "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPrintText(c.code), c.text) << c.code;
}

// --- Platform memory regions ---

struct Region {
  std::int32_t first, last;  // both 0: region unused
};
using Row = std::array<Region, 7>;

TEST(GetPlatformInfoTest, FillsTheListedRegionsAndClearsTheRest) {
  const struct {
    std::uint16_t platform;
    Row row;
  } cases[] = {
      {0, {{{0, 0}, {0x1000, 0x107F}, {0x1080, 0x10FF}, {0, 0}, {0, 0}, {0x2500, 0xF7FF}, {0, 0}}}},
      {3, {{{0, 0}, {0x1000, 0x107F}, {0x1080, 0x10FF}, {0, 0}, {0, 0}, {0x8000, 0xF7FF}, {0, 0}}}},
      {6,
       {{{0x1000, 0x107F},
         {0x1080, 0x10FF},
         {0x4200, 0x43FF},
         {0x4000, 0x41FF},
         {0x4400, 0x45FF},
         {0x4600, 0xF7FF},
         {0, 0}}}},
      {7,
       {{{0x1000, 0x103F},
         {0x1040, 0x10BF},
         {0x3200, 0x33FF},
         {0x3100, 0x31FF},
         {0, 0},
         {0x3A00, 0xF7FF},
         {0x10000, 0x19FFF}}}},
      {9,
       {{{0x1000, 0x10FF},
         {0x4000, 0x41FF},
         {0x4200, 0x43FF},
         {0x4400, 0x45FF},
         {0x4600, 0x49FF},
         {0x4A00, 0xF7FF},
         {0, 0}}}},
      {10,
       {{{0x1000, 0x103F},
         {0, 0},
         {0x1040, 0x107F},
         {0x1080, 0x10BF},
         {0, 0},
         {0x8000, 0xF7FF},
         {0, 0}}}},
      {14,
       {{{0x1800, 0x187F},
         {0, 0},
         {0x5C00, 0x7FFF},
         {0, 0},
         {0, 0},
         {0x5C00, 0xF7FF},
         {0x10000, 0x45BFF}}}},
      {15,
       {{{0x1800, 0x187F},
         {0x5C00, 0x63FF},
         {0, 0},
         {0, 0},
         {0, 0},
         {0x8000, 0xF7FF},
         {0x10000, 0x42BFF}}}},
      {16,
       {{{0x1800, 0x187F},
         {0x4400, 0x49FF},
         {0x4A00, 0x51FF},
         {0, 0},
         {0, 0},
         {0x5200, 0xF7FF},
         {0x10000, 0x243FF}}}},
      {17,
       {{{0x1800, 0x187F},
         {0x4400, 0x45FF},
         {0x4600, 0x49FF},
         {0, 0},
         {0, 0},
         {0x6000, 0xF7FF},
         {0x10000, 0x243FF}}}},
      {0xFFFE,
       {{{0x1000, 0x107F},
         {0x1080, 0x10FF},
         {0x4200, 0x43FF},
         {0x4000, 0x41FF},
         {0x4400, 0x45FF},
         {0x4000, 0xF7FF},
         {0, 0}}}},
      {18, {}},
      {19, {}},
      {0xFFFF, {}},
  };
  for (const auto& c : cases) {
    TPlatformInfo info;
    for (auto& region : info.regions) region = {true, -7, -7};  // stale content must go
    GetPlatformInfo(c.platform, info);
    for (std::size_t r = 0; r < 7; ++r) {
      const Region& want = c.row[r];
      const bool used = want.first != 0 || want.last != 0;
      EXPECT_EQ(info.regions[r].bUsed, used) << "platform " << c.platform << " region " << r;
      EXPECT_EQ(info.regions[r].iFirst, want.first) << "platform " << c.platform << " region " << r;
      EXPECT_EQ(info.regions[r].iLast, want.last) << "platform " << c.platform << " region " << r;
    }
  }
}

// Every listed platform but NINA has a programmable region 5 that ends below the vector table, and
// no region is empty or reversed.
TEST(GetPlatformInfoTest, ListedPlatformsHaveSaneRegions) {
  std::vector<std::uint16_t> platforms{0xFFFE};
  for (std::uint16_t p = 0; p <= 17; ++p) platforms.push_back(p);
  for (std::uint16_t p : platforms) {
    TPlatformInfo info;
    GetPlatformInfo(p, info);
    EXPECT_TRUE(info.regions[5].bUsed) << p;
    EXPECT_EQ(info.regions[5].iLast, 0xF7FF) << p;
    for (const auto& region : info.regions) {
      if (region.bUsed) {
        EXPECT_LT(region.iFirst, region.iLast) << p;
      }
    }
  }
}

// --- Reading text lines and header values ---

TEST(GetKeyValueTest, ValueAfterTheFirstEqualsSignForAnExactKey) {
  const struct {
    const char* line;
    const char* key;
    const char* value;
  } cases[] = {
      {"class=26151", "class", "26151"},
      {"class=", "class", ""},
      {"class", "class", ""},
      {"Class=1", "class", ""},
      {"class =1", "class", ""},
      {" class=1", "class", ""},
      {"class= 1 ", "class", " 1 "},
      {"date=a=b", "date", "a=b"},
      {"a=b=c", "a=b", ""},
      {"=5", "", "5"},
      {"", "", ""},
      {"bootloader version=0", "bootloader", ""},
      {"bootloader=3", "bootloader version", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetKeyValue(c.line, c.key), c.value) << c.line << " / " << c.key;
  }
}

TEST(SplitTextLinesTest, EveryKindOfLineEndEndsALine) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      // A carriage return alone ends a line too (files written by old Mac programs).
      {"a\rb\r", {"a", "b"}},
      {":00000001FF\r", {":00000001FF"}},
      {"a\r\r\n", {"a", ""}},
      {"a\n\r", {"a", ""}},
      {"a\rb\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"x\n\r\n", {"x", ""}},
      {":00000001FF \r\n", {":00000001FF "}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitTextLines(c.text), c.lines) << "input of " << c.text.size() << " characters";
  }
}

// --- The eight-line header of an update file ---

// The header before the read: distinct values, so every field shows whether it was written.
TBl3FileHeader OldHeader() {
  return {.orv_class = 101,
          .orv_verH = 102,
          .orv_verL = 103,
          .orv_platform = 104,
          .orv_print = 105,
          .orv_date = "old",
          .orv_bl = 106,
          .orv_bl_ver = 107};
}

struct HeaderCase {
  const char* name;
  std::vector<std::string> lines;               // the header lines as written
  std::function<void(TBl3FileHeader&)> expect;  // turns TravikHeader() into the expected header
  int failingLine = 0;                          // 0: no error
  std::string eol = "\n";
  bool endsAfterLines = false;  // no HEX lines follow the header lines
};
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::string> With(std::size_t index, const std::string& line) {
  auto lines = kTravikHeaderLines;
  lines[index] = line;
  return lines;
}

std::vector<std::string> FirstLines(std::size_t n) {
  return {kTravikHeaderLines.begin(), kTravikHeaderLines.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Fields not yet read at `failingLine` keep the old header's values.
void KeepOldFrom(TBl3FileHeader& h, int failingLine) {
  const TBl3FileHeader old = OldHeader();
  if (failingLine <= 2) h.orv_bl_ver = old.orv_bl_ver;
  if (failingLine <= 3) h.orv_class = old.orv_class;
  if (failingLine <= 4) h.orv_verH = old.orv_verH;
  if (failingLine <= 5) h.orv_verL = old.orv_verL;
  if (failingLine <= 6) h.orv_platform = old.orv_platform;
  if (failingLine <= 7) h.orv_print = old.orv_print;
  h.orv_date = old.orv_date;
}

class ReadFileHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ReadFileHeaderTest, StoresEachFieldAsItsLineIsRead) {
  const auto& c = GetParam();
  std::string text;
  for (const auto& line : c.lines) text += line + c.eol;
  if (!c.endsAfterLines) text += kEndRecord + c.eol;
  const std::vector<std::string> lines = SplitTextLines(text);

  TBl3FileHeader header = OldHeader();
  TBl3FileHeader expected = TravikHeader();
  c.expect(expected);
  if (c.failingLine == 0) {
    EXPECT_TRUE(ReadFileHeader(lines, header));
  } else {
    KeepOldFrom(expected, c.failingLine);
    try {
      ReadFileHeader(lines, header);
      ADD_FAILURE() << "no error raised";
    } catch (const EFileHeaderError& e) {
      EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.failingLine)),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(header, expected);
}

const auto kNoChange = [](TBl3FileHeader&) {};

INSTANTIATE_TEST_SUITE_P(
    Variants, ReadFileHeaderTest,
    ::testing::Values(
        HeaderCase{"embedded_values", kTravikHeaderLines, kNoChange},
        HeaderCase{"crlf", kTravikHeaderLines, kNoChange, 0, "\r\n"},
        HeaderCase{"bootloader_2", With(0, "bootloader=2"), [](auto& h) { h.orv_bl = 2; }},
        HeaderCase{"bootloader_4", With(0, "bootloader=4"), [](auto& h) { h.orv_bl = 0xFFFF; }},
        HeaderCase{"bootloader_3_space", With(0, "bootloader=3 "),
                   [](auto& h) { h.orv_bl = 0xFFFF; }},
        HeaderCase{"bootloader_empty", With(0, "bootloader="), [](auto& h) { h.orv_bl = 0xFFFF; }},
        HeaderCase{"bootloader_wrong_case", With(0, "Bootloader=3"),
                   [](auto& h) { h.orv_bl = 0xFFFF; }},
        // The carriage returns end lines of their own: an empty second line.
        HeaderCase{"bootloader_cr_in_lf_file", With(0, "bootloader=3\r\r"),
                   [](auto& h) { h.orv_bl = 3; }, 2, "\n"},
        HeaderCase{"cr_alone", kTravikHeaderLines, kNoChange, 0, "\r"},
        HeaderCase{"version_low_minus_one", With(4, "versionL=-1"),
                   [](auto& h) { h.orv_verL = 65535; }},
        HeaderCase{"platform_low_16_bits", With(5, "platform=70000"),
                   [](auto& h) { h.orv_platform = 4464; }},
        HeaderCase{"print_int32_min", With(6, "print=-2147483648"),
                   [](auto& h) { h.orv_print = 0; }},
        HeaderCase{"print_int32_max", With(6, "print=2147483647"),
                   [](auto& h) { h.orv_print = 0xFFFF; }},
        HeaderCase{"date_empty", With(7, "date="), [](auto& h) { h.orv_date = ""; }},
        HeaderCase{"date_with_equals", With(7, "date=a=b"), [](auto& h) { h.orv_date = "a=b"; }},
        HeaderCase{"date_without_key", With(7, "28.03.2019"), [](auto& h) { h.orv_date = ""; }},
        HeaderCase{"ends_after_seven_lines", FirstLines(7), [](auto& h) { h.orv_date = ""; }, 0,
                   "\n", true},
        HeaderCase{"class_spaces_round_equals", With(2, "class = 26151"), kNoChange, 3},
        HeaderCase{"class_not_a_number", With(2, "class=Travik"), kNoChange, 3},
        HeaderCase{"class_missing_line", With(2, "versionH=1"), kNoChange, 3},
        HeaderCase{"bl_version_empty", With(1, "bootloader version="), kNoChange, 2},
        HeaderCase{"version_high_trailing_junk", With(3, "versionH=1x"), kNoChange, 4},
        HeaderCase{"version_low_leading_space", With(4, "versionL= 6"), kNoChange, 5},
        HeaderCase{"version_low_trailing_space", With(4, "versionL=6 "), kNoChange, 5},
        HeaderCase{"platform_hex", With(5, "platform=0x10"), kNoChange, 6},
        HeaderCase{"platform_above_int32", With(5, "platform=2147483648"), kNoChange, 6},
        HeaderCase{"print_below_int32", With(6, "print=-2147483649"), kNoChange, 7},
        HeaderCase{"print_decimal_point", With(6, "print=18.0"), kNoChange, 7},
        HeaderCase{"ends_after_four_lines", FirstLines(4), kNoChange, 5, "\r\n", true},
        HeaderCase{"empty_file", {}, [](auto& h) { h.orv_bl = 0xFFFF; }, 2, "\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A value that is no integer is shown in the reason; bytes that are no text are shown as \xNN.
TEST(ReadFileHeaderTest, ReasonShowsTheValueReadably) {
  TBl3FileHeader header;
  try {
    ReadFileHeader(With(2, "class=\xE9t\xC3\xA9\x1B"), header);
    ADD_FAILURE() << "no error raised";
  } catch (const EFileHeaderError& e) {
    EXPECT_EQ(std::string(e.what()), "line 3 (class): \"\\xE9t\xC3\xA9\\x1B\" is not an integer");
  }
}

}  // namespace
