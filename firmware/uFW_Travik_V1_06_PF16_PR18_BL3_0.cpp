#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"

#include <cstddef>
#include <fstream>
#include <utility>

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

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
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

bool LoadFileImage(const std::string& sFileName, std::string* sReason) {
  iSelectedImage = -1;
  if (sFileName.empty()) return true;
  FileImageLines.clear();

  // The header, found by position: the first eight lines.
  {
    std::ifstream file(sFileName);
    if (!file.is_open()) {
      if (sReason) *sReason = "Cannot open " + Quoted(sFileName);
      return false;
    }
    try {
      ReadFileHeader(file, FileImageHeader);
    } catch (const EFileHeaderError& e) {
      if (sReason) *sReason = Quoted(sFileName) + ": " + e.what();
      return false;
    }
  }

  // The HEX lines, found by content: every line without "=".
  std::ifstream file(sFileName);
  if (!file.is_open()) {
    throw EUpdateFileError("Cannot open " + Quoted(sFileName) + " again after its header");
  }
  std::vector<std::string> lines;
  std::string line;
  while (ReadTextLine(file, line)) lines.push_back(line);
  if (file.bad()) throw EUpdateFileError("Read error in " + Quoted(sFileName));
  std::erase_if(lines, [](const std::string& l) { return l.find('=') != std::string::npos; });
  FileImageLines = std::move(lines);
  iSelectedImage = kFileImage;
  return true;
}
