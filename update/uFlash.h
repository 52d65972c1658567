// Record codec: Intel HEX lines (upper-case digits, at most 64 data bytes) <-> record bytes.
//
// The codec keeps its state in two process-wide variables: BuildHexLine encodes RecBuffer into
// sHexLine, ParseHexLine decodes and verifies sHexLine into RecBuffer. Only the one running worker
// uses them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The current HEX line, 8-bit text without line end.
extern std::string sHexLine;
// Record bytes: [0] data count L, [1] address high, [2] address low, [3] type, [4..3+L] data,
// [4+L] checksum. Never cleared between records.
extern std::array<std::uint8_t, 260> RecBuffer;

// "0".."9" -> 0..9, "A".."F" -> 10..15, true; anything else false and `value` unchanged.
bool HexDigitValue(char c, std::uint8_t& value);
// Upper-case digit of the low four bits of `b`.
char HexNibbleChar(std::uint8_t b);
// Encodes RecBuffer into sHexLine; false (sHexLine = ":") when the data count exceeds 64.
bool BuildHexLine();
// Decodes and verifies sHexLine into RecBuffer; false at the first failed test.
bool ParseHexLine();
// high * 256 + low.
std::uint16_t MakeWord(std::uint8_t high, std::uint8_t low);
// Two's complement of the sum of `pairs` hex pairs at `chars`, modulo 256: 0 for a record whose
// pairs (checksum included) sum to 0, and for pairs <= 0. A character that is not an upper-case
// hex digit makes the result non-zero, so a corrupted answer never passes.
std::uint8_t HexChecksum(const char* chars, std::int32_t pairs);
