// Image store: the embedded firmware image (Travik 1.06, platform 16, print 18, BL3 version 0) and
// the image loaded from an update file.
//
// Image numbers: 0 = the file image, 1..EmbeddedImageCount() = embedded images.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/uFWVersions.h"

// -1: no update file loaded (the update chooses among the embedded images); 0: the file image is
// loaded. After the image selection: the chosen image, or -1 when none matched. Atomic: the worker
// writes it during the selection while the window may read it (the Overview opens during a run).
extern std::atomic<std::int32_t> iSelectedImage;
// Header of image 0, read from the last update file.
extern TBl3FileHeader FileImageHeader;
// Lines of the last update file without its header lines.
extern std::vector<std::string> FileImageLines;

// The embedded image: its header and its 503 lines (502 data records, then the end record).
extern const TBl3FileHeader EmbeddedImageHeader;
inline constexpr int kEmbeddedImageLineCount = 503;
extern const char* const EmbeddedImageLines[kEmbeddedImageLineCount];

// Requests of GetImageData.
inline constexpr int kRequestHeader = 0;
inline constexpr int kRequestLineCount = 1;
inline constexpr int kRequestLine = 2;

// Reading an update file failed after its header was read (the file vanished or became unreadable).
// The message names the file and the reason.
class EUpdateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int EmbeddedImageCount();
// The one accessor. On entry sets class, platform and print of `header` to 0xFFFF, `count` to 0 and
// `line` to empty; true when image and request exist. The line count is the index of the image's
// last line (the end record).
bool GetImageData(int iImage, int iRequest, int iIndex, TBl3FileHeader& header, int& count,
                  std::string& line);
TBl3FileHeader GetImageHeader(int iImage);
int GetImageLineCount(int iImage);
int GetSelectedImageLineCount();
std::string GetSelectedImageLine(int iIndex);

// Prepares the image choice for the next update: an empty name selects the embedded images; a name
// loads that update file as image 0. False only when reading the file's header fails; then
// `sReason`, when given, receives why. Raises EUpdateFileError when the file cannot be read again
// after its header was read.
bool LoadFileImage(const std::string& sFileName, std::string* sReason = nullptr);
