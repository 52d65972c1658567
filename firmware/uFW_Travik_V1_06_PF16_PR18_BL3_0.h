// Image store: the embedded firmware image (Travik 1.06, platform 16, print 18, BL3 version 0) and
// the image loaded from an update file.
//
// Image numbers: 0 = the file image, 1..EmbeddedImageCount() = embedded images.
#pragma once

#include <atomic>
#include <cstdint>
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
// The SHA-256 of the HEX file that the embedded image is built from, in lowercase hex as
// `sha256sum` prints it: the update record names the image by it.
extern const char* const EmbeddedImageSha256;

// Requests of GetImageData.
inline constexpr int kRequestHeader = 0;
inline constexpr int kRequestLineCount = 1;
inline constexpr int kRequestLine = 2;

// The largest update file that is read. A record's 16-bit address field names at most 65,536
// blocks of 64 bytes, so a Travik image holds at most 65,536 data records: 9,240,576 bytes as lines
// of 139 characters with CR LF. With the header, the end record and records of other types, an
// update file stays well below 16 MiB; anything larger is no Travik image and is refused before a
// byte of it is read.
inline constexpr std::uint64_t kMaxUpdateFileBytes = 16 * 1024 * 1024;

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
// Number of records the programming pass sends from image `iImage`: its data records of 64 bytes
// (the vector-table block included); 0 for a number that is no image.
int GetImageDataRecordCount(int iImage);

// Prepares the image choice for the next update: an empty name selects the embedded images; a name
// loads that update file as image 0. The file is read once and must be a regular file of at most
// kMaxUpdateFileBytes; a data record that is not 64 bytes long refuses the file, since the
// programming pass would leave it out. False when the file is refused or its header cannot be
// read; then `sReason`, when given, says why and names the file and, where there is one, the line.
// When the file is loaded, `sFileBytes`, when given, receives its bytes exactly as they were read,
// so that the program can name what it programs by a hash of them without reading the file again.
bool LoadFileImage(const std::string& sFileName, std::string* sReason = nullptr,
                   std::string* sFileBytes = nullptr);
// "File version": reads only the header of the update file `sFileName` into FileImageHeader and
// selects image 0, leaving FileImageLines as they are. False, with `sReason` as LoadFileImage gives
// it, when the file is refused or its header cannot be read.
bool LoadFileHeader(const std::string& sFileName, std::string& sReason);
