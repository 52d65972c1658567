/*
 * Tells network port names from local ones and splits a network name into scheme, host and port.
 * The parser works from left to right, and `rest` shrinks past each part once it is taken, so the
 * port checks see only what follows the host. The first fault ends the parse with the whole name
 * quoted in the reason; success clears the reason. Only the spelling is checked, no host is looked
 * up.
 */
#include "link/uPortName.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view kSeparator = "://";
// The longest host name DNS allows.
constexpr std::size_t kMaxHostChars = 253;

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// The dot admits an IPv4 tail, as in ::ffff:10.0.0.1.
bool IsIpv6Char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool IsNetPortName(std::string_view name) {
  return name.find(kSeparator) != std::string_view::npos;
}

std::optional<TNetPortName> ParseNetPortName(std::string_view name, std::string& reason) {
  const auto fail = [&reason, name](const std::string& why) {
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "text" + string.
    std::string text;
    text += '"';
    text.append(name);
    text += "\": ";
    text += why;
    reason = std::move(text);
    return std::nullopt;
  };
  const std::size_t sep = name.find(kSeparator);
  if (sep == std::string_view::npos) return fail("not a network port (rfc2217:// or socket://)");
  TNetPortName parsed{};
  const std::string scheme = Lower(name.substr(0, sep));
  if (scheme == "rfc2217") {
    parsed.scheme = TNetScheme::kRfc2217;
  } else if (scheme == "socket") {
    parsed.scheme = TNetScheme::kSocket;
  } else {
    return fail(
        std::string("unknown scheme \"").append(scheme).append("\" (rfc2217:// or socket://)"));
  }
  std::string_view rest = name.substr(sep + kSeparator.size());
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail("IPv6 address without \"]\"");
    // For "[::1]:4000" `close` is 4, the host is "::1" and `rest` becomes ":4000".
    host = rest.substr(1, close - 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsIpv6Char) ||
        host.find(':') == std::string_view::npos) {
      return fail("malformed IPv6 address");
    }
    rest = rest.substr(close + 1);
  } else {
    // Without a colon the whole rest is the host, and the missing port is reported below. An IPv6
    // address without brackets is cut at its first colon: "::1" ends as "no host".
    host = rest.substr(0, rest.find(':'));
    if (host.empty()) return fail("no host");
    if (!std::all_of(host.begin(), host.end(), IsNameChar)) {
      return fail(std::string("malformed host \"").append(host).append("\""));
    }
    rest = rest.substr(host.size());
  }
  if (host.size() > kMaxHostChars) return fail("host name too long");
  if (rest.empty() || rest.front() != ':') return fail("no port (HOST:PORT)");
  const std::string_view digits = rest.substr(1);
  if (digits.empty()) return fail("no port (HOST:PORT)");
  long port = 0;
  for (const char c : digits) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      return fail(std::string("junk after the port: \"").append(digits).append("\""));
    }
    port = port * 10 + (c - '0');
    // Checked at each digit, so `port` never exceeds 655359 and cannot overflow, however long the
    // digits run.
    if (port > 65535) return fail("port out of range 1..65535");
  }
  if (port < 1) return fail("port out of range 1..65535");
  parsed.host = std::string(host);
  parsed.port = static_cast<std::uint16_t>(port);
  reason.clear();
  return parsed;
}
