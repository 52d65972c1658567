// Production jobs: a small TOML file in which an engineer approves one image by its SHA-256 and
// the settings that go with it, so that a production line programs that image and nothing else.
//
//   name = "Line 3: Travik 1.07"        # required: shown to the operator, written to the record
//   image = "travik-1.07.txt"           # the update file, relative to the job file's folder;
//                                       # left out: the built-in image
//   sha256 = "9f2c...64 hex digits"     # required: the SHA-256 of the image
//   switches = ["mf:+"]                 # optional, as on the command line
//   max_repeats = 3                     # optional
//   net_margin = 100                    # optional
//   ports = ["rfc2217://bench-7:4001"]  # optional; or ports_file = "line3.txt", or watch = true
//
// Anything else in the file refuses it: a job is an approval, and a key that is not read (a
// misspelt "max_repeat") would leave a setting to chance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A job file is a few lines; anything larger is not one, and is refused before a byte is read.
inline constexpr std::uint64_t kMaxJobFileBytes = 64 * 1024;

struct TJob {
  std::string sPath;    // the job file by its full path
  std::string sSha256;  // of the job file's bytes as they were read, lowercase hex
  std::string sName;
  // The update file by its path, resolved against the job file's folder; empty: the built-in
  // image.
  std::optional<std::string> sImage;
  std::string sImageSha256;  // the SHA-256 the job approves, lowercase hex
  // Empty when the job leaves the switches to the command line.
  std::optional<std::vector<std::string>> switches;
  std::optional<int> iMaxRepeats;
  std::optional<int> iNetMarginMs;
  std::vector<std::string> ports;
  std::optional<std::string> sPortsFile;  // resolved as the image is
  bool bWatch = false;
};

// Reads the job file `sPath` once: a regular file of at most kMaxJobFileBytes, not empty, TOML of
// the form above. False with `sReason` naming the file, where known the line and column, and why.
bool ReadJobFile(const std::string& sPath, TJob& job, std::string& sReason);

// The job in `text`, the content of the job file `sPath` (as given: the reasons name it so, and
// relative paths in it are resolved against its folder). Touches no file; `job.sSha256` and
// `job.sPath` are left to ReadJobFile.
bool ParseJobText(std::string_view text, const std::string& sPath, TJob& job, std::string& sReason);

// What a command line gives beside a job, of the settings a job may fix.
struct TJobCommandLine {
  bool bFile = false;                       // --file
  std::optional<std::string> sFirstSwitch;  // the first key:value switch given
  bool bMaxRepeats = false;                 // --max-repeats
  bool bNetMargin = false;                  // --net-margin
};

// The setting of `given` that `job` fixes as well, as the usage error names it ("--file",
// "the switch \"mf:+\"", "--max-repeats", "--net-margin"); empty when there is none. The same for
// travik-update and the station programs.
std::optional<std::string> JobFixedOption(const TJob& job, const TJobCommandLine& given);

// Why the image whose SHA-256 is `sImageSha256` may not be programmed under `job`; empty when it
// is the image the job approves.
std::optional<std::string> JobImageMismatch(const TJob& job, const std::string& sImageSha256);
