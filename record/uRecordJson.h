// The little JSON that the update record needs, with the standard library alone: a writer of one
// object per line, and a reader for the event lines of `travik-update --json` and for the lines of
// the record file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TJsonMember;

// One parsed JSON value.
struct TJsonValue {
  enum class TKind { kNull, kBool, kNumber, kString, kArray, kObject };
  TKind eKind = TKind::kNull;
  bool bValue = false;
  double dValue = 0;
  std::string sValue;
  std::vector<TJsonValue> items;     // of an array
  std::vector<TJsonMember> members;  // of an object, in their order

  // The member `key` of an object; nullptr when there is none (or this is no object).
  const TJsonValue* Find(std::string_view key) const;
  // The number as an int when it is a whole number in int's range.
  std::optional<int> Int() const;
  // The text of a string value.
  std::optional<std::string> Text() const;
};

// One member of an object. A struct of its own, not a std::pair: a vector may hold a type that is
// still incomplete where it is declared, a pair may not.
struct TJsonMember {
  std::string first;
  TJsonValue second;
};

// Parses one whole JSON text (white space around it allowed); empty when it is not valid JSON.
// Nesting is limited so that hostile input cannot exhaust the stack.
std::optional<TJsonValue> ParseJson(std::string_view text);

// `text` as a JSON string, quotes included. Bytes that are not valid UTF-8 become U+FFFD, so the
// line stays valid JSON whatever a device or a file name holds.
std::string JsonQuote(std::string_view text);

// Builds one JSON object member by member; nested objects through Begin/End.
class TJsonObjectWriter {
 public:
  TJsonObjectWriter();

  TJsonObjectWriter& Text(std::string_view key, std::string_view value);
  TJsonObjectWriter& OptionalText(std::string_view key, const std::optional<std::string>& value);
  TJsonObjectWriter& Int(std::string_view key, std::int64_t value);
  TJsonObjectWriter& OptionalInt(std::string_view key, const std::optional<int>& value);
  TJsonObjectWriter& Bool(std::string_view key, bool value);
  TJsonObjectWriter& Null(std::string_view key);
  // Opens a nested object as the value of `key`; End closes it.
  TJsonObjectWriter& Begin(std::string_view key);
  TJsonObjectWriter& End();

  // The object, closed; every Begin must have had its End.
  std::string Finish();

 private:
  void Key(std::string_view key);

  std::string FsText;
  std::vector<bool> FbFirst;  // per open object: no member written yet
};
