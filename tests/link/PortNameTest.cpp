// Port names of serial servers: what is taken apart, and what is refused with which reason.
#include <gtest/gtest.h>

#include <string>

#include "link/uPortName.h"

namespace {

struct TGoodName {
  const char* name;
  TNetPortName parts;
};

TEST(NetPortName, WellFormedNamesGiveTheirParts) {
  const TGoodName cases[] = {
      {"rfc2217://127.0.0.1:2217", {TNetScheme::kRfc2217, "127.0.0.1", 2217}},
      {"socket://bench-7.plant.example:4001", {TNetScheme::kSocket, "bench-7.plant.example", 4001}},
      {"RFC2217://Server_1:1", {TNetScheme::kRfc2217, "Server_1", 1}},
      {"socket://[::1]:65535", {TNetScheme::kSocket, "::1", 65535}},
      {"rfc2217://[fe80::1:2]:7000", {TNetScheme::kRfc2217, "fe80::1:2", 7000}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(IsNetPortName(c.name)) << c.name;
    // Starts non-empty so that the last check proves a successful parse clears the text.
    std::string reason = "stale";
    const auto parsed = ParseNetPortName(c.name, reason);
    // Ends the test on a failed parse, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << c.name << ": " << reason;
    EXPECT_EQ(*parsed, c.parts) << c.name;
    EXPECT_EQ(reason, "") << c.name;
  }
}

struct TBadName {
  const char* name;
  const char* reason;  // a part of the reason given
};

TEST(NetPortName, MalformedNamesAreRefusedWithTheReason) {
  const TBadName cases[] = {
      {"rfc2217://host", "no port"},
      {"rfc2217://host:", "no port"},
      {"socket://:4001", "no host"},
      {"socket://", "no host"},
      {"rfc2217://host:0", "out of range"},
      {"rfc2217://host:65536", "out of range"},
      {"rfc2217://host:99999999999999999999", "out of range"},
      {"rfc2217://host:4001/ttyUSB0", "junk after the port"},
      {"rfc2217://host:4001 ", "junk after the port"},
      {"rfc2217://host:-1", "junk after the port"},
      {"socket://host:12ab", "junk after the port"},
      {"telnet://host:23", "unknown scheme \"telnet\""},
      {"://host:23", "unknown scheme"},
      {"rfc2217://ho st:23", "malformed host"},
      {"rfc2217://user@host:23", "malformed host"},
      {"rfc2217://[::1:23", "without \"]\""},
      {"rfc2217://[]:23", "malformed IPv6"},
      {"rfc2217://[host]:23", "malformed IPv6"},
      {"rfc2217://[::1]", "no port"},
      {"rfc2217://[::1]x:23", "no port"},
  };
  for (const auto& c : cases) {
    // Malformed names and unknown schemes still count as network names, so they reach the parser
    // and get a reason instead of passing for device paths.
    EXPECT_TRUE(IsNetPortName(c.name)) << c.name;
    std::string reason;
    EXPECT_FALSE(ParseNetPortName(c.name, reason)) << c.name;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    EXPECT_NE(reason.find(c.name), std::string::npos) << "names the port: " << reason;
  }
}

// Device paths stay device paths, also those with a colon or odd characters in them.
TEST(NetPortName, DevicePathsAreNotNetworkPorts) {
  // The last name starts with a known scheme but has no "://", so it stays a device path.
  for (const char* name : {"/dev/ttyUSB0", "ttyACM0", "/dev/serial/by-id/usb-FTDI:if00", "COM3",
                           "/tmp/a:b/c", "rfc2217:host:1"}) {
    EXPECT_FALSE(IsNetPortName(name)) << name;
  }
}

}  // namespace
