#include "firmware/uFileText.h"

#include <array>
#include <cstddef>

namespace {

std::string Escaped(unsigned char c) {
  constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                            '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  return {'\\', 'x', kDigits[c >> 4], kDigits[c & 0x0F]};
}

}  // namespace

// Stray continuation bytes, over-long forms, surrogates and code points above U+10FFFF are no
// valid UTF-8.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte, narrower after some lead bytes
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string DisplayText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
      ++at;
    } else if (const std::size_t n = c >= 0x80 ? Utf8SequenceLength(text, at) : 0; n > 0) {
      shown.append(text.substr(at, n));
      at += n;
    } else {
      shown += Escaped(c);
      ++at;
    }
  }
  return shown;
}

std::string DisplayFileName(std::string_view sPath) {
  // Appended piece by piece: "\"" + a string temporary goes through std::string's in-place insert,
  // on which g++ 12 at -O3 gives a known false -Wrestrict warning.
  std::string shown = "\"";
  shown.append(DisplayText(sPath)).append("\"");
  return shown;
}
