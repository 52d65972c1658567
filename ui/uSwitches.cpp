#include "ui/uSwitches.h"

#include <charconv>
#include <cstdint>

#include "link/uGlobals.h"
#include "ui/uLinePolicy.h"

namespace {

constexpr std::size_t kMaxSwitchValueLength = 1000;

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithKey(const std::string& param, const std::string& key) {
  // A bare key does not end the search: "cc:" followed by "cc:-" yields "-".
  if (param.size() <= key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (UpperAscii(param[i]) != UpperAscii(key[i])) return false;
  }
  return true;
}

// A whole signed 32-bit decimal number, nothing else.
bool ToInt32(const std::string& text, std::int32_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars accepts a minus sign but no plus.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && first != last;
}

}  // namespace

std::string GetSwitch(const std::vector<std::string>& params, const std::string& key,
                      const std::string& def) {
  for (std::size_t i = 1; i < params.size(); ++i) {
    if (StartsWithKey(params[i], key)) return params[i].substr(key.size(), kMaxSwitchValueLength);
  }
  return def;
}

void ReadSwitches(bool internal, const std::vector<std::string>& params) {
  if (internal) {
    if (GetSwitch(params, "cc:") == "-") bCheckClass = false;
    std::int32_t id = 0;
    if (ToInt32(GetSwitch(params, "upid:"), id) && id >= 1 && id <= 65535) {
      iUpdateId = static_cast<std::uint16_t>(id);
      bUpdateIdSet = true;
    }
    if (GetSwitch(params, "cf:") == "-") bCheckTargetModel = false;
    if (GetSwitch(params, "cp:") == "-") bCheckPlatform = false;
    if (GetSwitch(params, "ci:") == "-") bCheckInfo = false;
  }
  const std::string format = GetSwitch(params, "mf:");
  if (format == "+") bFormatAfterUpdate = true;
  if (format == "-") bFormatAfterUpdate = false;
  if (internal) {
    iFileMode = kFileModeInternal;
    // On a line PC under the policy only its jobs choose an image, never a file chosen by hand.
    if (GetSwitch(params, "f:", "-") == "+" && !ReadLinePolicy().sJobFolder) {
      iFileMode = kFileModeFiles;
    }
  }
}
