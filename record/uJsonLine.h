// The project's JSON lines: the update record, and the event lines of `travik-update --json` and
// `travik-station --json`. nlohmann::ordered_json keeps an object's members in the order they are
// written, so every object begins with what names it ("type" of an event).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

using TJson = nlohmann::ordered_json;

// `value` on one line without spaces. Bytes of a text that are not valid UTF-8 become U+FFFD, so
// the line stays valid JSON whatever a device name or a file name holds.
std::string JsonLineText(const TJson& value);

// The value, or null when there is none.
TJson OptionalInt(const std::optional<int>& value);
TJson OptionalText(const std::optional<std::string>& value);

// `text` as one JSON value (white space around it allowed); empty when it is not valid JSON.
std::optional<TJson> ParseJsonLine(std::string_view text);

// The member `key` of `object`; nullptr when there is none or `object` is no object.
const TJson* JsonMember(const TJson& object, const char* key);
// The member `key` as an int when it is a whole number in int's range.
std::optional<int> JsonInt(const TJson& object, const char* key);
// The member `key` as a 64-bit integer when it is a whole number in that range.
std::optional<std::int64_t> JsonInt64(const TJson& object, const char* key);
// The text of the member `key` when it is a string.
std::optional<std::string> JsonString(const TJson& object, const char* key);
