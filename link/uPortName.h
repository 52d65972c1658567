// Port names that reach a logger over the network: "rfc2217://HOST:PORT" (a serial server that
// speaks RFC 2217, the line settings negotiated over Telnet) and "socket://HOST:PORT" (raw bytes
// over TCP, the server set up for the logger's line). HOST is a name, an IPv4 address or an IPv6
// address in brackets. Any other name is a local device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TNetScheme { kRfc2217, kSocket };

struct TNetPortName {
  TNetScheme scheme;
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port;
  friend bool operator==(const TNetPortName&, const TNetPortName&) = default;
};

// Whether `name` is meant as a network port: it holds "://". Such a name is never a device path,
// even when it is malformed.
bool IsNetPortName(std::string_view name);

// The parts of a network port name, or nullopt with the reason in `reason` when it is malformed.
std::optional<TNetPortName> ParseNetPortName(std::string_view name, std::string& reason);
