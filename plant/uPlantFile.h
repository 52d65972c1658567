// The record file as the forwarder reads it: opened once, named by its identity (device and inode
// on POSIX, volume serial number and file index on Windows), so that a cursor kept for it is not
// taken for a file that replaced it (a rotation, a rewrite). The system's calls in one back end:
// uPlantFilePosix.cpp or uPlantFileWin32.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct TFileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const TFileIdentity&) const = default;
};

class TPlantFile {
 public:
  // Opens `sPath` (UTF-8 on Windows) for reading, without keeping others from appending, renaming
  // or deleting it. Valid() tells whether that worked, Error() why not.
  explicit TPlantFile(const std::string& sPath);
  ~TPlantFile();
  TPlantFile(const TPlantFile&) = delete;
  TPlantFile& operator=(const TPlantFile&) = delete;

  bool Valid() const;
  const std::string& Error() const { return FsError; }
  TFileIdentity Identity() const;
  // The file's size now; -1 when it cannot be told.
  std::int64_t Size() const;
  // Up to `size` bytes from `offset` into `out` (replacing what it held); false on a read error.
  bool Read(std::int64_t offset, std::size_t size, std::string& out) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::string FsError;
};
