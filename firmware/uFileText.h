// Update files as the file system holds them: one read of a regular file of bounded size, and file
// names shown as the operator can read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reads the whole of `sPath` into `text` in one pass. Only a regular file of at most `iMaxBytes`
// bytes is read: a directory, a pipe or a device is refused without being read, a larger file
// before a byte of it is read. False on any refusal or failure, with `sReason` saying why in words
// and naming the file as DisplayFileName does; `sWhat` is what the file was meant to be ("a job
// file").
bool ReadRegularFile(const std::string& sPath, std::uint64_t iMaxBytes, std::string& text,
                     std::string& sReason, std::string_view sWhat = "an update file");

// Length of the valid UTF-8 sequence that starts at `at` in `text` (1 for ASCII), or 0 when the
// bytes there are none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// `text` as it can be shown: valid UTF-8 stays as it is; a byte that is not part of valid UTF-8,
// and a control character, becomes "\xNN".
std::string DisplayText(std::string_view text);
// A file name is a string of bytes: DisplayText of it, in double quotes.
std::string DisplayFileName(std::string_view sPath);
