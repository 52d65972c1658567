/*
 * Makes time-ordered UUIDs by writing the milliseconds into the first six bytes, filling the other
 * ten with random bits and then setting the version and variant bits over them.
 */
#include "record/uUuid.h"

#include <random>

namespace {

// One generator per thread, seeded with 256 bits of the system's random source: the station's
// threads make lines at the same millisecond, and their random parts must differ.
std::mt19937_64& Generator() {
  // The initialiser runs once in each thread, at its first call, so no lock is needed.
  thread_local std::mt19937_64 generator = [] {
    std::random_device source;
    std::seed_seq seed{source(), source(), source(), source(),
                       source(), source(), source(), source()};
    return std::mt19937_64(seed);
  }();
  return generator;
}

}  // namespace

TUuidBytes UuidV7(std::chrono::system_clock::time_point now) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // A time before 1970 counts as 0; cast to unsigned, it would become a huge number.
  const auto time = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
  std::uint64_t high = Generator()();
  std::uint64_t low = Generator()();
  TUuidBytes uuid{};
  // Highest byte first, so that comparing bytes or text compares times: the shifts run 40, 32,
  // down to 0.
  for (int i = 0; i < 6; ++i) uuid[i] = static_cast<std::uint8_t>(time >> (40 - 8 * i));
  for (int i = 6; i < 8; ++i, high >>= 8) uuid[i] = static_cast<std::uint8_t>(high);
  for (int i = 8; i < 16; ++i, low >>= 8) uuid[i] = static_cast<std::uint8_t>(low);
  // The low four bits stay random, so the byte is 0x70 to 0x7F; the variant byte below becomes
  // 0x80 to 0xBF.
  uuid[6] = static_cast<std::uint8_t>(0x70 | (uuid[6] & 0x0F));
  uuid[8] = static_cast<std::uint8_t>(0x80 | (uuid[8] & 0x3F));
  return uuid;
}

TUuidBytes UuidV7() {
  return UuidV7(std::chrono::system_clock::now());
}

std::string UuidText(const TUuidBytes& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // The hyphens give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[uuid[i] >> 4];
    text += kHex[uuid[i] & 0x0F];
  }
  return text;
}
