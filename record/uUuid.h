// The identity of a record line: a UUID of version 7 (RFC 9562), the Unix time in milliseconds in
// its first 48 bits and random bits after, so that lines made later sort later and the plant
// database's index on it grows at its end. Made when the line is built, by every program, so that
// a line that reaches the database twice is stored once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

using TUuidBytes = std::array<std::uint8_t, 16>;

// A version-7 UUID for the time `now`: 48 bits of milliseconds since 1970, the version (7), 12
// random bits, the variant (binary 10) and 62 random bits, from a generator seeded once per thread
// from the system's random source.
TUuidBytes UuidV7(std::chrono::system_clock::time_point now);
TUuidBytes UuidV7();

// "0190f3c8-7a4e-7b21-9c3d-5e6f7a8b9c0d": lowercase, with the four hyphens.
std::string UuidText(const TUuidBytes& uuid);
