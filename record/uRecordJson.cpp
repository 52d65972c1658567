/*
 * Reads JSON text into a tree of values and writes JSON objects as text, with one UTF-8 check
 * serving both ways. ParseJson runs a recursive-descent parser: each step looks at the next
 * character, moves a shared position past what it accepts and returns false at the first error,
 * which drops the whole result. The writer appends each member to one string as it is called, so
 * members come out in call order. A stack of flags, one per open object, tells it where commas
 * belong.
 */
#include "record/uRecordJson.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// The outermost value has depth 0, so a value at depth 32 is still read and one at depth 33 fails
// the whole parse.
constexpr int kMaxDepth = 32;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The lead byte carries the length and the top bits, each later byte six more. U+20AC becomes E2
// 82 AC. The code must be a valid one: Escape has ruled out lone surrogates, and a pair cannot
// exceed 0x10FFFF.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // The smallest code that needs this length. C0 80 decodes to 0, which is below 0x80, so it is
  // refused.
  std::uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  // Tested before the loop, so a sequence cut off by the end of the text is refused without
  // reading past it.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and values beyond Unicode are not valid UTF-8.
  if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

// Holds a view of the text, which must outlive the parser. After a failure FAt stays where the
// error was found, so a parser serves for one Document call.
class TParser {
 public:
  explicit TParser(std::string_view text) : FText(text) {}

  std::optional<TJsonValue> Document() {
    TJsonValue value;
    SkipSpace();
    if (!Value(value, 0)) return std::nullopt;
    SkipSpace();
    // Anything left after the value, such as a second object on the same line, makes the text
    // invalid.
    if (FAt != FText.size()) return std::nullopt;
    return value;
  }

 private:
  bool AtEnd() const { return FAt >= FText.size(); }
  // At the end this gives a zero byte, which no caller accepts as a token, so callers can compare
  // without an end check of their own.
  char Peek() const { return AtEnd() ? '\0' : FText[FAt]; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++FAt;
  }

  bool Literal(std::string_view word) {
    if (FText.substr(FAt, word.size()) != word) return false;
    FAt += word.size();
    return true;
  }

  bool Value(TJsonValue& value, int depth) {
    if (depth > kMaxDepth) return false;
    switch (Peek()) {
      case '{':
        return Object(value, depth);
      case '[':
        return Array(value, depth);
      case '"':
        value.eKind = TJsonValue::TKind::kString;
        return String(value.sValue);
      case 't':
        value.eKind = TJsonValue::TKind::kBool;
        value.bValue = true;
        return Literal("true");
      case 'f':
        // bValue keeps its default of false, as each value passed in is newly made.
        value.eKind = TJsonValue::TKind::kBool;
        return Literal("false");
      case 'n':
        value.eKind = TJsonValue::TKind::kNull;
        return Literal("null");
      // Everything else goes to Number, which refuses what does not begin with a minus sign or a
      // digit, the end of the text included.
      default:
        value.eKind = TJsonValue::TKind::kNumber;
        return Number(value.dValue);
    }
  }

  bool Object(TJsonValue& value, int depth) {
    value.eKind = TJsonValue::TKind::kObject;
    ++FAt;
    SkipSpace();
    if (Peek() == '}') {
      ++FAt;
      return true;
    }
    for (;;) {
      TJsonMember member;
      SkipSpace();
      // A comma leads back here, so {"a":1,} fails because a name must follow.
      if (Peek() != '"' || !String(member.first)) return false;
      SkipSpace();
      if (Peek() != ':') return false;
      ++FAt;
      SkipSpace();
      if (!Value(member.second, depth + 1)) return false;
      // Members with the same name are all kept; Find returns the first of them.
      value.members.push_back(std::move(member));
      SkipSpace();
      if (Peek() == ',') {
        ++FAt;
        continue;
      }
      if (Peek() != '}') return false;
      ++FAt;
      return true;
    }
  }

  bool Array(TJsonValue& value, int depth) {
    value.eKind = TJsonValue::TKind::kArray;
    ++FAt;
    SkipSpace();
    if (Peek() == ']') {
      ++FAt;
      return true;
    }
    for (;;) {
      TJsonValue item;
      SkipSpace();
      // In [1,] the closing bracket arrives here as a value and is refused.
      if (!Value(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      SkipSpace();
      if (Peek() == ',') {
        ++FAt;
        continue;
      }
      if (Peek() != ']') return false;
      ++FAt;
      return true;
    }
  }

  // Takes exactly four digits of either case, each shifting the earlier ones up by four bits: 20aC
  // gives 0x20AC.
  bool Hex4(std::uint32_t& code) {
    if (FAt + 4 > FText.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = FText[FAt++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool Escape(std::string& out) {
    if (AtEnd()) return false;
    const char c = FText[FAt++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!Hex4(code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate must be followed by an escaped low surrogate.
      std::uint32_t low = 0;
      if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half gives ten bits above 0x10000: D83D and DE00 make 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    AppendUtf8(out, code);
    return true;
  }

  // Must be called with FAt on the opening quote, which is skipped unchecked. Text is appended to
  // `out`, so the caller passes an empty string.
  bool String(std::string& out) {
    ++FAt;
    for (;;) {
      if (AtEnd()) return false;
      const char c = FText[FAt];
      if (c == '"') {
        ++FAt;
        return true;
      }
      // JSON allows control characters in a string only as escapes, so a raw line end is an error.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        ++FAt;
        if (!Escape(out)) return false;
        continue;
      }
      const std::size_t length = Utf8SequenceLength(FText, FAt);
      if (length == 0) return false;
      out.append(FText.substr(FAt, length));
      FAt += length;
    }
  }

  bool Digits() {
    const std::size_t from = FAt;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++FAt;
    return FAt > from;
  }

  // The grammar is checked here because strtod alone would also take forms that JSON forbids, such
  // as hexadecimal or "inf".
  bool Number(double& value) {
    const std::size_t from = FAt;
    if (Peek() == '-') ++FAt;
    // A leading zero stands alone: in 012 the number ends after the 0, and the caller then fails
    // on the 1.
    if (Peek() == '0') {
      ++FAt;
    } else if (!Digits()) {
      return false;
    }
    if (Peek() == '.') {
      ++FAt;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++FAt;
      if (Peek() == '+' || Peek() == '-') ++FAt;
      if (!Digits()) return false;
    }
    // strtod needs a terminating zero, which a view does not have.
    const std::string number(FText.substr(from, FAt - from));
    value = std::strtod(number.c_str(), nullptr);
    // A number too large for a double, such as 1e999, comes back infinite and fails the parse.
    return std::isfinite(value);
  }

  std::string_view FText;
  std::size_t FAt = 0;
};

}  // namespace

// The pointer leads into this value's own members and holds only while they are unchanged.
const TJsonValue* TJsonValue::Find(std::string_view key) const {
  if (eKind != TKind::kObject) return nullptr;
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<int> TJsonValue::Int() const {
  // The range is tested on the double, before the cast, which would be undefined outside it. 3.0
  // and 3e0 both give 3; 3.5 gives nothing.
  if (eKind != TKind::kNumber || dValue != std::floor(dValue) ||
      dValue < std::numeric_limits<int>::min() || dValue > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(dValue);
}

std::optional<std::string> TJsonValue::Text() const {
  if (eKind != TKind::kString) return std::nullopt;
  return sValue;
}

std::optional<TJsonValue> ParseJson(std::string_view text) {
  return TParser(text).Document();
}

std::string JsonQuote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++at;
    } else if (c == '\n') {
      out += "\\n";
      ++at;
    } else if (c == '\r') {
      out += "\\r";
      ++at;
    } else if (c == '\t') {
      out += "\\t";
      ++at;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
      ++at;
    } else if (const std::size_t length = Utf8SequenceLength(text, at); length > 0) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      // Moves on by one byte only, so valid text right after a bad byte is kept; two bad bytes
      // give two replacements.
      out += kReplacement;
      ++at;
    }
  }
  out += '"';
  return out;
}

TJsonObjectWriter::TJsonObjectWriter() : FsText("{"), FbFirst{true} {}

// Every member passes through here first, as this places the comma and marks the open object as no
// longer empty.
void TJsonObjectWriter::Key(std::string_view key) {
  if (!FbFirst.back()) FsText += ',';
  FbFirst.back() = false;
  FsText += JsonQuote(key);
  FsText += ':';
}

TJsonObjectWriter& TJsonObjectWriter::Text(std::string_view key, std::string_view value) {
  Key(key);
  FsText += JsonQuote(value);
  return *this;
}

TJsonObjectWriter& TJsonObjectWriter::OptionalText(std::string_view key,
                                                   const std::optional<std::string>& value) {
  return value ? Text(key, std::string_view(*value)) : Null(key);
}

TJsonObjectWriter& TJsonObjectWriter::Int(std::string_view key, std::int64_t value) {
  Key(key);
  FsText += std::to_string(value);
  return *this;
}

TJsonObjectWriter& TJsonObjectWriter::OptionalInt(std::string_view key,
                                                  const std::optional<int>& value) {
  return value ? Int(key, std::int64_t{*value}) : Null(key);
}

TJsonObjectWriter& TJsonObjectWriter::Bool(std::string_view key, bool value) {
  Key(key);
  FsText += value ? "true" : "false";
  return *this;
}

TJsonObjectWriter& TJsonObjectWriter::Null(std::string_view key) {
  Key(key);
  FsText += "null";
  return *this;
}

TJsonObjectWriter& TJsonObjectWriter::Begin(std::string_view key) {
  Key(key);
  FsText += '{';
  // Pushed after Key has marked the outer object, so the first inner member gets no comma.
  FbFirst.push_back(true);
  return *this;
}

// Dropping the inner flag brings back the outer object's, already false, so its next member gets a
// comma. Each End needs its own Begin, or the outermost flag would be lost.
TJsonObjectWriter& TJsonObjectWriter::End() {
  FsText += '}';
  FbFirst.pop_back();
  return *this;
}

// Adds the outermost brace to the stored text itself, so call it once, after the last member.
std::string TJsonObjectWriter::Finish() {
  FsText += '}';
  return FsText;
}
