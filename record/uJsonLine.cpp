/*
 * Converts between JSON values and single lines of text, and reads typed members without throwing
 * on malformed input or a wrong type. The typed readers look a member up through JsonMember and
 * then check its kind; both integer readers share WholeNumber, which also checks the range. A
 * missing member, a null and a value of the wrong kind all come back as an empty optional.
 */
#include "record/uJsonLine.h"

#include <cmath>
#include <limits>

namespace {

// A whole number within [least, most], from any of the library's number kinds (a writer may write
// 150 as 1.5e2).
std::optional<std::int64_t> WholeNumber(const TJson* value, std::int64_t least, std::int64_t most) {
  if (value == nullptr) return std::nullopt;
  // Must come before the signed test, which is true for unsigned numbers too: 2^64 - 1 read as
  // int64 would turn into -1. `least` goes unchecked here, as both callers pass a negative one.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(most)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number < least || number > most) return std::nullopt;
    return number;
  }
  if (value->is_number_float()) {
    // 1.5e2 arrives as 150.0 and passes; 150.5 differs from its floor and is refused. For int64,
    // `most` rounds up to 2^63 as a double, so the last comparison alone would let 2^63 through to
    // an overflowing cast.
    const double number = value->get<double>();
    // 2^63 is the first double beyond int64's range; the comparisons stay in double.
    if (number != std::floor(number) || number < static_cast<double>(least) ||
        number >= -static_cast<double>(std::numeric_limits<std::int64_t>::min()) ||
        number > static_cast<double>(most)) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

}  // namespace

std::string JsonLineText(const TJson& value) {
  return value.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

TJson OptionalInt(const std::optional<int>& value) {
  return value ? TJson(*value) : TJson(nullptr);
}

TJson OptionalText(const std::optional<std::string>& value) {
  return value ? TJson(*value) : TJson(nullptr);
}

std::optional<TJson> ParseJsonLine(std::string_view text) {
  // With exceptions turned off by the last argument, a syntax error yields a discarded value.
  TJson value = TJson::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

const TJson* JsonMember(const TJson& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // Points into `object`, so it must not outlive it or a change to its members.
  return it != object.end() ? &*it : nullptr;
}

std::optional<int> JsonInt(const TJson& object, const char* key) {
  const std::optional<std::int64_t> number = WholeNumber(
      JsonMember(object, key), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!number) return std::nullopt;
  return static_cast<int>(*number);
}

std::optional<std::int64_t> JsonInt64(const TJson& object, const char* key) {
  return WholeNumber(JsonMember(object, key), std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max());
}

std::optional<std::string> JsonString(const TJson& object, const char* key) {
  const TJson* value = JsonMember(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}
