#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "firmware/uFileText.h"
#include "update/uFlash.h"

std::atomic<std::int32_t> iSelectedImage = -1;
TBl3FileHeader FileImageHeader;
std::vector<std::string> FileImageLines;

const TBl3FileHeader EmbeddedImageHeader{
    .orv_class = 26151,
    .orv_verH = 1,
    .orv_verL = 6,
    .orv_platform = 16,
    .orv_print = 18,
    .orv_date = "28.03.2019 14:07:58",
    .orv_bl = 3,
    .orv_bl_ver = 0,
};

namespace {

constexpr int kFileImage = 0;

// Number of lines stored for an existing image.
int StoredLineCount(int iImage) {
  return iImage == kFileImage ? static_cast<int>(FileImageLines.size()) : kEmbeddedImageLineCount;
}

std::string StoredLine(int iImage, int iIndex) {
  return iImage == kFileImage ? FileImageLines[static_cast<std::size_t>(iIndex)]
                              : EmbeddedImageLines[iIndex];
}

// The only data records the programming pass sends.
constexpr int kDataRecordType = 0;
constexpr int kSentDataBytes = 64;

// The data count of `line` when it is a data record that the record codec accepts: upper-case
// hex pairs after ":", a count of at most 64 matching the length, a checksum that makes the sum
// zero, type 0. Empty for every other line.
std::optional<int> DataRecordLength(std::string_view line) {
  if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return std::nullopt;
  const std::size_t pairs = (line.size() - 1) / 2;
  unsigned sum = 0;
  int count = -1;
  int type = -1;
  for (std::size_t k = 0; k < pairs; ++k) {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    if (!HexDigitValue(line[1 + 2 * k], high) || !HexDigitValue(line[2 + 2 * k], low)) {
      return std::nullopt;
    }
    const int value = high * 16 + low;
    if (k == 0) count = value;
    if (k == 3) type = value;
    sum += static_cast<unsigned>(value);
  }
  const bool valid = count <= kSentDataBytes && pairs == static_cast<std::size_t>(count) + 5 &&
                     sum % 256 == 0 && type == kDataRecordType;
  return valid ? std::optional<int>(count) : std::nullopt;
}

bool IsSentRecord(std::string_view line) {
  return DataRecordLength(line) == kSentDataBytes;
}

bool Refuse(std::string* sReason, std::string text) {
  if (sReason) *sReason = std::move(text);
  return false;
}

// The file's lines, read once, and its bytes as read; false with the reason when it cannot be an
// update file.
bool ReadUpdateFileLines(const std::string& sFileName, std::vector<std::string>& lines,
                         std::string& text, std::string* sReason) {
  std::string reason;
  if (!ReadRegularFile(sFileName, kMaxUpdateFileBytes, text, reason)) {
    return Refuse(sReason, reason);
  }
  if (text.empty()) return Refuse(sReason, DisplayFileName(sFileName) + " is empty");
  lines = SplitTextLines(text);
  return true;
}

// Reads the header from the first eight lines into FileImageHeader; false with the reason when a
// value is not an integer.
bool ReadHeaderLines(const std::string& sFileName, const std::vector<std::string>& lines,
                     std::string* sReason) {
  try {
    ReadFileHeader(lines, FileImageHeader);
  } catch (const EFileHeaderError& e) {
    return Refuse(sReason, DisplayFileName(sFileName) + ": " + e.what());
  }
  return true;
}

// The three outputs of one GetImageData request; the accessors below each return the one they
// asked for.
struct TImageData {
  TBl3FileHeader header;
  int count = 0;
  std::string line;
};

TImageData AskImage(int iImage, int iRequest, int iIndex = 0) {
  TImageData data;
  GetImageData(iImage, iRequest, iIndex, data.header, data.count, data.line);
  return data;
}

}  // namespace

int EmbeddedImageCount() {
  return 1;
}

bool GetImageData(int iImage, int iRequest, int iIndex, TBl3FileHeader& header, int& count,
                  std::string& line) {
  header.orv_class = kUnknownCode;
  header.orv_platform = kUnknownCode;
  header.orv_print = kUnknownCode;
  count = 0;
  line.clear();
  if (iImage < kFileImage || iImage > EmbeddedImageCount()) return false;
  switch (iRequest) {
    case kRequestHeader:
      header = iImage == kFileImage ? FileImageHeader : EmbeddedImageHeader;
      return true;
    case kRequestLineCount:
      // The index of the last line (the end record), not the number of lines.
      count = StoredLineCount(iImage) - 1;
      return true;
    case kRequestLine:
      if (iIndex < 0 || iIndex >= StoredLineCount(iImage)) return false;
      line = StoredLine(iImage, iIndex);
      return true;
    default:
      return false;
  }
}

TBl3FileHeader GetImageHeader(int iImage) {
  return AskImage(iImage, kRequestHeader).header;
}

int GetImageLineCount(int iImage) {
  return AskImage(iImage, kRequestLineCount).count;
}

int GetSelectedImageLineCount() {
  return GetImageLineCount(iSelectedImage);
}

std::string GetSelectedImageLine(int iIndex) {
  return AskImage(iSelectedImage, kRequestLine, iIndex).line;
}

int GetImageDataRecordCount(int iImage) {
  if (iImage < kFileImage || iImage > EmbeddedImageCount()) return 0;
  const int stored = StoredLineCount(iImage);
  int count = 0;
  for (int i = 0; i < stored; ++i) {
    const std::string_view line =
        iImage == kFileImage ? std::string_view(FileImageLines[static_cast<std::size_t>(i)])
                             : std::string_view(EmbeddedImageLines[i]);
    count += IsSentRecord(line) ? 1 : 0;
  }
  return count;
}

bool LoadFileImage(const std::string& sFileName, std::string* sReason, std::string* sFileBytes) {
  iSelectedImage = -1;
  if (sFileName.empty()) return true;
  FileImageLines.clear();

  std::vector<std::string> lines;
  std::string text;
  if (!ReadUpdateFileLines(sFileName, lines, text, sReason)) return false;
  // The header, found by position: the first eight lines.
  if (!ReadHeaderLines(sFileName, lines, sReason)) return false;

  // The HEX lines, found by content: every line without "=". A data record of another length than
  // 64 bytes would be counted but never sent: such a file would report success with its data left
  // out, so it is refused here.
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find('=') != std::string::npos) continue;
    if (const auto length = DataRecordLength(lines[i]); length && *length != kSentDataBytes) {
      return Refuse(sReason, DisplayFileName(sFileName) + ": line " + std::to_string(i + 1) +
                                 " is a data record of " + std::to_string(*length) +
                                 " bytes; only data records of 64 bytes can be programmed");
    }
    kept.push_back(std::move(lines[i]));
  }
  FileImageLines = std::move(kept);
  if (sFileBytes) *sFileBytes = std::move(text);
  iSelectedImage = kFileImage;
  return true;
}

bool LoadFileHeader(const std::string& sFileName, std::string& sReason) {
  std::vector<std::string> lines;
  std::string text;
  if (!ReadUpdateFileLines(sFileName, lines, text, &sReason)) return false;
  if (!ReadHeaderLines(sFileName, lines, &sReason)) return false;
  iSelectedImage = kFileImage;
  return true;
}
