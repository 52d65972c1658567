// What each back end of the update-file reader provides: the system's own calls to look at a file,
// open it and read it (uFileTextPosix.cpp, uFileTextWin32.cpp). ReadRegularFile in uFileText.cpp
// makes its checks and words its reasons around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// What a file is, as far as the system tells.
enum class TFileKind { Regular, Directory, Pipe, CharacterDevice, BlockDevice, Socket, Other };

// A file open for reading; closed when it goes out of scope. On failure each call gives the
// system's text for the error in `error`.
class IReadFile {
 public:
  virtual ~IReadFile() = default;
  // What the open file is, and for a regular file its size in bytes. False on failure.
  virtual bool Inspect(TFileKind& kind, std::uint64_t& size, std::string& error) = 0;
  // Reads up to n bytes; `count` 0 at the end of the file. False on failure.
  virtual bool Read(char* data, std::size_t n, std::size_t& count, std::string& error) = 0;
};

// What `path` is, looked at without opening it. False on failure.
bool LookAtFile(const std::string& path, TFileKind& kind, std::string& error);
// Opens `path` for reading without waiting for a writer. Nullptr on failure.
std::unique_ptr<IReadFile> OpenFileForReading(const std::string& path, std::string& error);
