#include "firmware/uFileText.h"

#include <array>
#include <cstddef>
#include <utility>

#include "firmware/uFileTextBackend.h"

namespace {

std::string Escaped(unsigned char c) {
  constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                            '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  return {'\\', 'x', kDigits[c >> 4], kDigits[c & 0x0F]};
}

// What a file that is not a regular file is, in words.
const char* KindText(TFileKind kind) {
  switch (kind) {
    case TFileKind::Directory:
      return "a directory";
    case TFileKind::Pipe:
      return "a pipe";
    case TFileKind::CharacterDevice:
      return "a character device";
    case TFileKind::BlockDevice:
      return "a block device";
    case TFileKind::Socket:
      return "a socket";
    case TFileKind::Regular:
    case TFileKind::Other:
      break;
  }
  return "not a regular file";
}

bool Refuse(std::string& sReason, std::string text) {
  sReason = std::move(text);
  return false;
}

}  // namespace

// Stray continuation bytes, over-long forms, surrogates and code points above U+10FFFF are no
// valid UTF-8.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte, narrower after some lead bytes
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string DisplayText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
      ++at;
    } else if (const std::size_t n = c >= 0x80 ? Utf8SequenceLength(text, at) : 0; n > 0) {
      shown.append(text.substr(at, n));
      at += n;
    } else {
      shown += Escaped(c);
      ++at;
    }
  }
  return shown;
}

std::string DisplayFileName(std::string_view sPath) {
  // Appended piece by piece: "\"" + a string temporary goes through std::string's in-place insert,
  // on which g++ 12 at -O3 gives a known false -Wrestrict warning.
  std::string shown = "\"";
  shown.append(DisplayText(sPath)).append("\"");
  return shown;
}

bool ReadRegularFile(const std::string& sPath, std::uint64_t iMaxBytes, std::string& text,
                     std::string& sReason, std::string_view sWhat) {
  const std::string what(sWhat);
  const std::string name = DisplayFileName(sPath);
  const auto failed = [&](const char* what, const std::string& error) {
    return Refuse(sReason, std::string(what) + " " + name + ": " + error);
  };
  const auto notAnUpdateFile = [&](TFileKind kind) {
    return Refuse(sReason, name + " is " + KindText(kind) + ", not " + what);
  };
  const auto tooLarge = [&](std::uint64_t size) {
    return Refuse(sReason, name + " is " + std::to_string(size) + " bytes, more than the " +
                               std::to_string(iMaxBytes) + " bytes " + what + " can have");
  };
  std::string error;
  // Looked at before it is opened: opening a device can act on it (a serial port raises DTR), and
  // opening a pipe waits for a writer.
  TFileKind kind = TFileKind::Other;
  if (!LookAtFile(sPath, kind, error)) return failed("Cannot open", error);
  if (kind != TFileKind::Regular) return notAnUpdateFile(kind);
  const auto file = OpenFileForReading(sPath, error);
  if (!file) return failed("Cannot open", error);
  // What was opened is what is read: check the open file itself.
  std::uint64_t size = 0;
  if (!file->Inspect(kind, size, error)) return failed("Cannot read", error);
  if (kind != TFileKind::Regular) return notAnUpdateFile(kind);
  if (size > iMaxBytes) return tooLarge(size);

  text.clear();
  text.reserve(static_cast<std::size_t>(size));
  std::array<char, 65536> buffer{};
  for (;;) {
    std::size_t count = 0;
    if (!file->Read(buffer.data(), buffer.size(), count, error)) {
      text.clear();
      return failed("Cannot read", error);
    }
    if (count == 0) break;
    text.append(buffer.data(), count);
    // A file that grows while it is read is held to the same bound.
    if (text.size() > iMaxBytes) {
      const std::uint64_t grown = text.size();
      text.clear();
      return tooLarge(grown);
    }
  }
  return true;
}
