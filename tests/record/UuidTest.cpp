// The record line's id: a version-7 UUID whose first 48 bits are the time in milliseconds, so that
// ids sort as their lines were made, and whose other bits are random enough that lines of many
// programs and threads in the same millisecond never share one.
#include <gtest/gtest.h>

#include <bitset>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/uUuid.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::system_clock;

// The 48-bit millisecond field of an id.
std::uint64_t Millis(const TUuidBytes& uuid) {
  std::uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = (ms << 8) | uuid[i];
  return ms;
}

TEST(Uuid, CarriesTheTimeVersionAndVariant) {
  struct TCase {
    std::int64_t ms;
    const char* prefix;  // the text's first 13 characters: the time, a hyphen
  };
  for (const TCase& c : {TCase{0, "00000000-0000"}, TCase{1797405003250, "01a27daf-cdf2"},
                         TCase{7258118400000, "0699e991-a800"}}) {
    const TUuidBytes uuid = UuidV7(TClock::time_point(std::chrono::milliseconds(c.ms)));
    const std::string text = UuidText(uuid);
    EXPECT_EQ(Millis(uuid), static_cast<std::uint64_t>(c.ms)) << c.ms;
    EXPECT_EQ(uuid[6] >> 4, 7) << text;
    EXPECT_EQ(uuid[8] >> 6, 0b10) << text;
    ASSERT_EQ(text.size(), 36U);
    EXPECT_EQ(text.substr(0, 13), c.prefix);
    EXPECT_EQ(text[14], '7') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    for (std::size_t i : {8U, 13U, 18U, 23U}) EXPECT_EQ(text[i], '-') << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
  }
  // Before 1970 (a clock gone wrong) the time field stays at zero rather than wrap.
  EXPECT_EQ(Millis(UuidV7(TClock::time_point(-5ms))), 0U);
}

TEST(Uuid, TheTextIsTheBytesInHex) {
  TUuidBytes uuid{};
  for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(UuidText(uuid), "00112233-4455-6677-8899-aabbccddeeff");
}

// Ids of one millisecond differ, from one thread and from several; every random bit takes both
// values (a generator left unseeded, or bits lost in the packing, would show here).
TEST(Uuid, IdsOfOneMillisecondDiffer) {
  const TClock::time_point now = TClock::now();
  std::set<TUuidBytes> seen;
  std::bitset<128> ones;
  std::bitset<128> zeros;
  for (int i = 0; i < 20000; ++i) {
    const TUuidBytes uuid = UuidV7(now);
    EXPECT_TRUE(seen.insert(uuid).second);
    for (int bit = 0; bit < 128; ++bit) {
      const bool set = (uuid[bit / 8] >> (7 - bit % 8)) & 1;
      (set ? ones : zeros).set(bit);
    }
  }
  for (int bit = 0; bit < 128; ++bit) {
    const bool random = (bit >= 52 && bit < 64) || bit >= 66;
    if (random) {
      EXPECT_TRUE(ones[bit] && zeros[bit]) << "bit " << bit;
    }
  }

  std::vector<std::vector<TUuidBytes>> made(4);
  std::vector<std::thread> threads;
  for (auto& ids : made) {
    threads.emplace_back([&ids, now] {
      for (int i = 0; i < 5000; ++i) ids.push_back(UuidV7(now));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& ids : made) {
    for (const TUuidBytes& uuid : ids) EXPECT_TRUE(seen.insert(uuid).second);
  }
}

// Later lines sort later, as bytes and as text.
TEST(Uuid, SortsByTime) {
  const TClock::time_point start = TClock::now();
  std::string previous;
  for (int i = 0; i < 100; ++i) {
    const std::string text = UuidText(UuidV7(start + std::chrono::milliseconds(i)));
    EXPECT_LT(previous, text);
    previous = text;
  }
}

}  // namespace
