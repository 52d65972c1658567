// The answer check of the record exchange on arbitrary characters: it reads no character beyond
// the pairs it is given, passes exactly the upper-case pairs that sum to zero, and never passes a
// text with any other character.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "update/uFlash.h"

namespace {

int DigitOrMinus(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // First byte: how many pairs to check, at most as many as the rest holds.
  const std::size_t available = (size - 1) / 2;
  const std::size_t pairs = available == 0 ? 0 : data[0] % (available + 1);
  // An exact copy of the pairs, so that a read beyond them is caught.
  const std::size_t chars = 2 * pairs;
  auto text = std::make_unique<char[]>(chars == 0 ? 1 : chars);
  std::copy(data + 1, data + 1 + chars, text.get());

  bool wellFormed = true;
  unsigned sum = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const int high = DigitOrMinus(text[2 * i]);
    const int low = DigitOrMinus(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      wellFormed = false;
      break;
    }
    sum += static_cast<unsigned>(high * 16 + low);
  }
  const std::uint8_t result = HexChecksum(text.get(), static_cast<std::int32_t>(pairs));
  if (wellFormed) {
    FUZZ_CHECK(result == static_cast<std::uint8_t>(256 - sum % 256));
  } else {
    FUZZ_CHECK(result != 0);
  }
  // A count of no pairs, or fewer, checks to zero without reading a character.
  FUZZ_CHECK(HexChecksum(nullptr, -static_cast<std::int32_t>(data[0])) == 0);
  return 0;
}
