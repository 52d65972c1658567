// Reading the programs' JSON lines in GoogleTest tests: a member looked up by name fails the test
// when it is missing, instead of reading as a default that a check might take for the value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

// The member `key` of `object`; when it has none, a failure and a value equal to no other.
template <class TJson>
const TJson& Member(const TJson& object, const char* key) {
  static const TJson kMissing = TJson::value_t::discarded;
  const auto it = object.find(key);
  EXPECT_TRUE(it != object.end()) << key << " in " << object;
  return it != object.end() ? *it : kMissing;
}

// The text `value` holds; "" when it holds none.
template <class TJson>
std::string Text(const TJson& value) {
  return value.is_string() ? value.template get<std::string>() : std::string();
}

// The whole number `value` holds; -1 when it holds none.
template <class TJson>
std::int64_t Whole(const TJson& value) {
  return value.is_number_integer() ? value.template get<std::int64_t>() : -1;
}
