#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "update/uFlash.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kFill = 0xAA;

// Every test starts from a known buffer, so that what an operation changes shows.
class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecBuffer.fill(kFill);
    sHexLine.clear();
  }

  static void SetRecord(const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), RecBuffer.begin());
  }

  // A record of 64 data bytes whose values depend on `seed`, with its checksum made right.
  static std::string FullLine(std::uint8_t seed) {
    Bytes bytes{64, 0x12, 0x34, 0x00};
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<std::uint8_t>(seed + 37 * i));
    SetRecord(bytes);
    EXPECT_TRUE(BuildHexLine());
    return sHexLine;
  }
};

// --- HexDigitValue, HexNibbleChar, MakeWord ---

TEST(HexDigitValueTest, AcceptsExactlyTheUpperCaseDigits) {
  const std::string digits = "0123456789ABCDEF";
  for (int c = -128; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    std::uint8_t value = 0x77;
    const auto pos = digits.find(ch);
    const bool isDigit = ch != '\0' && pos != std::string::npos;
    EXPECT_EQ(HexDigitValue(ch, value), isDigit) << "character " << c;
    EXPECT_EQ(value, isDigit ? pos : 0x77) << "character " << c;
  }
}

TEST(HexNibbleCharTest, GivesTheDigitOfTheLowFourBits) {
  const struct {
    std::uint8_t b;
    char expected;
  } cases[] = {{0x00, '0'}, {0x09, '9'}, {0x0A, 'A'}, {0x0F, 'F'},
               {0xF3, '3'}, {0xAB, 'B'}, {0x70, '0'}};
  for (const auto& c : cases) EXPECT_EQ(HexNibbleChar(c.b), c.expected) << int{c.b};
}

TEST(MakeWordTest, HighByteFirst) {
  const struct {
    std::uint8_t high, low;
    std::uint16_t expected;
  } cases[] = {
      {0xC8, 0x02, 0xC802}, {0x00, 0xFF, 0x00FF}, {0xFF, 0x00, 0xFF00}, {0xFF, 0xFF, 0xFFFF}};
  for (const auto& c : cases) EXPECT_EQ(MakeWord(c.high, c.low), c.expected);
}

// --- BuildHexLine ---

struct BuildCase {
  const char* name;
  Bytes record;  // indexes 0 to 3+L
  std::string line;
};
void PrintTo(const BuildCase& c, std::ostream* os) {
  *os << c.name;
}

class BuildHexLineTest : public CodecTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(BuildHexLineTest, EncodesTheRecordAndLeavesTheBufferAlone) {
  const auto& c = GetParam();
  SetRecord(c.record);
  const auto before = RecBuffer;
  EXPECT_TRUE(BuildHexLine());
  EXPECT_EQ(sHexLine, c.line);
  // The checksum byte is neither read nor written: the stale fill stays behind the record.
  EXPECT_EQ(RecBuffer, before);
}

INSTANTIATE_TEST_SUITE_P(
    Records, BuildHexLineTest,
    ::testing::Values(BuildCase{"request", {1, 0, 0, 5, 0x20}, ":0100000520DA"},
                      BuildCase{"end", {0, 0, 0, 1}, ":00000001FF"},
                      BuildCase{"two_bytes", {2, 0x12, 0x34, 0x00, 0xAB, 0xCD}, ":02123400ABCD40"},
                      BuildCase{"sum_already_zero", {1, 0, 0, 0, 0xFF}, ":01000000FF00"},
                      BuildCase{"all_ff", {1, 0xFF, 0xFF, 0xFF, 0xFF}, ":01FFFFFFFF03"},
                      BuildCase{"any_type", {0, 0xAB, 0xCD, 0x7E}, ":00ABCD7E0A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodecTest, BuildsA64ByteRecordOf139Characters) {
  const std::string line = FullLine(3);
  EXPECT_EQ(line.size(), 139u);
  EXPECT_EQ(line.substr(0, 9), ":40123400");
  EXPECT_EQ(HexChecksum(line.data() + 1, 69), 0);
}

TEST_F(CodecTest, BuildRefusesMoreThan64DataBytes) {
  for (std::uint8_t length : {65, 0x80, 0xFF}) {
    RecBuffer.fill(kFill);
    RecBuffer[0] = length;
    sHexLine = ":00000001FF";
    const auto before = RecBuffer;
    EXPECT_FALSE(BuildHexLine()) << int{length};
    EXPECT_EQ(sHexLine, ":");
    EXPECT_EQ(RecBuffer, before);
  }
}

// --- ParseHexLine ---

TEST_F(CodecTest, ParsesWellFormedLines) {
  const struct {
    std::string line;
    Bytes bytes;  // indexes 0 to 4+L
  } cases[] = {
      {":0100000520DA", {1, 0, 0, 5, 0x20, 0xDA}},
      {":00000001FF", {0, 0, 0, 1, 0xFF}},
      {":00ABCD7E0A", {0, 0xAB, 0xCD, 0x7E, 0x0A}},
      {":020102000A0BE6", {2, 1, 2, 0, 0x0A, 0x0B, 0xE6}},
  };
  for (const auto& c : cases) {
    RecBuffer.fill(kFill);
    sHexLine = c.line;
    EXPECT_TRUE(ParseHexLine()) << c.line;
    EXPECT_EQ(sHexLine, c.line);
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), RecBuffer.begin())) << c.line;
    EXPECT_EQ(RecBuffer[c.bytes.size()], kFill) << c.line;
  }
}

TEST_F(CodecTest, BuildAndParseAgreeOnFullRecords) {
  for (std::uint8_t seed : {0, 1, 0x55, 0xFE}) {
    const std::string line = FullLine(seed);
    const auto built = RecBuffer;
    RecBuffer.fill(0);
    sHexLine = line;
    ASSERT_TRUE(ParseHexLine()) << line;
    EXPECT_TRUE(std::equal(built.begin(), built.begin() + 68, RecBuffer.begin())) << line;
    // Rebuilding from the parsed bytes gives the same text back.
    ASSERT_TRUE(BuildHexLine());
    EXPECT_EQ(sHexLine, line);
  }
}

struct RefusalCase {
  const char* name;
  std::string line;
  Bytes changed;  // what the refusal leaves in RecBuffer from index 0 on; the rest keeps its fill
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseRefusalTest : public CodecTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ParseRefusalTest, RefusesAndLeavesThePartlyDecodedRecord) {
  const auto& c = GetParam();
  sHexLine = c.line;
  EXPECT_FALSE(ParseHexLine());
  EXPECT_EQ(sHexLine, c.line);
  for (std::size_t i = 0; i < RecBuffer.size(); ++i) {
    const std::uint8_t expected = i < c.changed.size() ? c.changed[i] : kFill;
    ASSERT_EQ(RecBuffer[i], expected) << "index " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseRefusalTest,
    ::testing::Values(RefusalCase{"empty", "", {}}, RefusalCase{"ten_characters", ":00000001F", {}},
                      RefusalCase{"no_colon", "X00000001FF", {}},
                      RefusalCase{"space_first", " :00000001F", {}},
                      RefusalCase{"bad_length_digit", ":G0000001FF", {}},
                      RefusalCase{"lower_case_length", ":0a000001FF", {}},
                      RefusalCase{
                          "length_above_64", ":41000000" + std::string(130, '0') + "BF", {0x41}},
                      RefusalCase{"length_ff", ":FF00000001", {0xFF}},
                      RefusalCase{"one_character_too_many", ":0100000520DA0", {1}},
                      RefusalCase{"one_character_too_few", ":0100000520D", {1}},
                      RefusalCase{"trailing_carriage_return", ":00000001FF\r", {0}},
                      RefusalCase{"trailing_space", ":00000001FF ", {0}},
                      RefusalCase{"bad_address_digit", ":010G000520DA", {1}},
                      RefusalCase{"bad_type_digit", ":01000 0520DA", {1, 0}},
                      RefusalCase{"bad_data_digit", ":010000052ZDA", {1, 0, 0, 5}},
                      RefusalCase{"lower_case_checksum", ":0100000520da", {1, 0, 0, 5, 0x20}},
                      RefusalCase{"wrong_checksum", ":0100000520DB", {1, 0, 0, 5, 0x20, 0xDB}},
                      RefusalCase{"end_record_wrong_checksum", ":00000001FE", {0, 0, 0, 1, 0xFE}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- HexChecksum ---

TEST(HexChecksumTest, TwosComplementOfThePairSum) {
  const struct {
    std::string text;
    std::int32_t pairs;
    std::uint8_t expected;
  } cases[] = {
      {"0100000520DA", 6, 0x00}, {"0100000520DA", 5, 0xDA}, {"00000001FF", 5, 0x00},
      {"00000001FF", 4, 0xFF},   {"FF", 1, 0x01},           {"80", 1, 0x80},
      {"00", 1, 0x00},           {"0100000520DA", 0, 0x00}, {"0100000520DA", -1, 0x00},
      {"G0", 0, 0x00},           {"FFFFFFFF", 4, 0x04},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexChecksum(c.text.data(), c.pairs), c.expected) << c.text << " / " << c.pairs;
  }
}

TEST_F(CodecTest, AnyCorruptedCharacterFailsTheCheck) {
  const std::string good = FullLine(9).substr(1);
  ASSERT_EQ(HexChecksum(good.data(), 69), 0);
  const char corruptions[] = {'a', 'f', 'G', ' ', '\r', '\n', '\0', ':', '/', '@', '\x80'};
  for (std::size_t pos = 0; pos < good.size(); ++pos) {
    for (char bad : corruptions) {
      std::string text = good;
      text[pos] = bad;
      EXPECT_NE(HexChecksum(text.data(), 69), 0) << "position " << pos << " char " << int{bad};
    }
  }
}

// A corruption that would keep the digit sum at zero (a digit replaced by a non-digit whose nibble
// would count as the same value) still fails.
TEST(HexChecksumTest, NonDigitsNeverCountAsDigits) {
  const struct {
    std::string text;
    std::int32_t pairs;
  } cases[] = {{"0100000520da", 6},
               {"00000001ff", 5},
               {"0000000\x01"
                "FF",
                5},
               {"0O", 1}};
  for (const auto& c : cases) EXPECT_NE(HexChecksum(c.text.data(), c.pairs), 0) << c.text;
}

}  // namespace
