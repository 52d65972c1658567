// Bytes in the lines between a Windows test program and travik-wine-far-side: two hexadecimal
// digits a byte, "-" for none, so that every request and answer is one word of one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text.empty() ? "-" : text;
}

inline std::vector<std::uint8_t> Unhex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  if (text == "-") return bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}
