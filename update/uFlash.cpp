#include "update/uFlash.h"

#include <cstddef>

std::string sHexLine;
std::array<std::uint8_t, 260> RecBuffer{};

namespace {

constexpr std::uint8_t kMaxDataBytes = 64;
// Characters of a line without data: ":", length, address (two bytes), type, checksum.
constexpr std::size_t kMinLineChars = 11;
// Answer of HexChecksum for a text with a character that is not an upper-case hex digit: any
// non-zero value fails the check, so a corrupted answer never passes.
constexpr std::uint8_t kBadDigitChecksum = 0xFF;

std::uint8_t TwosComplement(std::uint8_t sum) {
  return static_cast<std::uint8_t>(256 - sum);
}

// Decodes the two digits at `pair`, high nibble first; false (and `value` unchanged) unless both
// are hex digits.
bool HexPairValue(const char* pair, std::uint8_t& value) {
  std::uint8_t high = 0;
  std::uint8_t low = 0;
  if (!HexDigitValue(pair[0], high) || !HexDigitValue(pair[1], low)) return false;
  value = static_cast<std::uint8_t>(high * 16 + low);
  return true;
}

}  // namespace

bool HexDigitValue(char c, std::uint8_t& value) {
  if (c >= '0' && c <= '9') {
    value = static_cast<std::uint8_t>(c - '0');
    return true;
  }
  if (c >= 'A' && c <= 'F') {
    value = static_cast<std::uint8_t>(c - 'A' + 10);
    return true;
  }
  return false;
}

char HexNibbleChar(std::uint8_t b) {
  return "0123456789ABCDEF"[b & 0x0F];
}

bool BuildHexLine() {
  sHexLine.assign(1, ':');
  const std::uint8_t length = RecBuffer[0];
  if (length > kMaxDataBytes) return false;
  std::uint8_t sum = 0;
  for (int k = 0; k <= length + 3; ++k) {
    const std::uint8_t b = RecBuffer[static_cast<std::size_t>(k)];
    sHexLine += HexNibbleChar(static_cast<std::uint8_t>(b >> 4));
    sHexLine += HexNibbleChar(b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  const std::uint8_t checksum = TwosComplement(sum);
  sHexLine += HexNibbleChar(static_cast<std::uint8_t>(checksum >> 4));
  sHexLine += HexNibbleChar(checksum);
  return true;
}

bool ParseHexLine() {
  if (sHexLine.size() < kMinLineChars) return false;
  if (sHexLine[0] != ':') return false;
  std::uint8_t length = 0;
  if (!HexPairValue(&sHexLine[1], length)) return false;
  RecBuffer[0] = length;
  if (length > kMaxDataBytes) return false;
  if (sHexLine.size() != 2u * length + kMinLineChars) return false;
  for (std::size_t k = 1; k <= length + 4u; ++k) {
    if (!HexPairValue(&sHexLine[2 * k + 1], RecBuffer[k])) return false;
  }
  std::uint8_t sum = 0;
  for (std::size_t k = 0; k <= length + 4u; ++k)
    sum = static_cast<std::uint8_t>(sum + RecBuffer[k]);
  return sum == 0;
}

std::uint16_t MakeWord(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>(high * 256 + low);
}

std::uint8_t HexChecksum(const char* chars, std::int32_t pairs) {
  std::uint8_t sum = 0;
  for (std::int32_t i = 0; i < pairs; ++i) {
    std::uint8_t value = 0;
    if (!HexPairValue(chars + 2 * i, value)) return kBadDigitChecksum;
    sum = static_cast<std::uint8_t>(sum + value);
  }
  return TwosComplement(sum);
}
