// Which image an update programs, by a hash of it: the update record and travik-update's --json
// name an update file by the SHA-256 of its bytes, so that a line can be checked against the file
// with `sha256sum`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The SHA-256 of `bytes` in lowercase hex, as `sha256sum` prints it.
std::string Sha256Hex(std::string_view bytes);

// The SHA-256 of the built-in image, computed from the very lines that are programmed: the HEX
// file it is built from holds exactly these lines, each ended by LF, so this is what `sha256sum`
// of that file prints (and what `travik-update --overview` shows).
std::string BuiltInImageSha256();

// The update file that an update programs as image 0.
struct TUpdateFile {
  std::string sPath;    // as given
  std::string sSha256;  // of its bytes as they were loaded
};

// Prepares the image choice of the next update as LoadFileImage does: no path (or an empty one)
// selects the embedded images, a path loads that update file. False with `sReason` when the file is
// refused; otherwise `file` is the loaded update file, hashed from the very bytes that were loaded,
// or empty for the embedded images.
bool LoadUpdateImage(const std::optional<std::string>& sPath, std::optional<TUpdateFile>& file,
                     std::string& sReason);
