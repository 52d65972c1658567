// HEX lines from anywhere: parsing never changes the line, a line that parses is well formed and
// builds back unchanged, and every record the codec may build parses back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "update/uFlash.h"

namespace {

constexpr std::size_t kMaxDataBytes = 64;
constexpr std::size_t kRecordBytesBeyondData = 4;  // length, address high, address low, type

// The input's first bytes as a record: length, address, type and data; built, then parsed back.
void CheckBuildThenParse(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t length = data[0];
  const std::size_t bytes = std::min(size, length + kRecordBytesBeyondData);
  std::copy(data, data + bytes, RecBuffer.begin());
  const auto record = RecBuffer;

  const bool built = BuildHexLine();
  FUZZ_CHECK(built == (length <= kMaxDataBytes));
  if (!built) {
    FUZZ_CHECK(sHexLine == ":");
    return;
  }
  FUZZ_CHECK(sHexLine.size() == 2 * length + 11);
  FUZZ_CHECK(HexChecksum(sHexLine.data() + 1, static_cast<std::int32_t>(length + 5)) == 0);
  FUZZ_CHECK(ParseHexLine());
  FUZZ_CHECK(std::equal(record.begin(), record.begin() + length + kRecordBytesBeyondData,
                        RecBuffer.begin()));
}

// The input as a line: whatever it is, parsing leaves the line as it was; when it parses, its
// length matches its count, its pairs check to zero and building the record gives the line back.
void CheckParse(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  sHexLine = line;
  const bool parsed = ParseHexLine();
  FUZZ_CHECK(sHexLine == line);
  if (!parsed) return;
  const std::size_t length = RecBuffer[0];
  FUZZ_CHECK(length <= kMaxDataBytes);
  FUZZ_CHECK(line.size() == 2 * length + 11);
  FUZZ_CHECK(line[0] == ':');
  FUZZ_CHECK(HexChecksum(line.data() + 1, static_cast<std::int32_t>(length + 5)) == 0);
  FUZZ_CHECK(BuildHexLine());
  FUZZ_CHECK(sHexLine == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckBuildThenParse(data, size);
  CheckParse(data, size);
  return 0;
}
