// Update files of any content: loading one either succeeds, with the header lines gone and every
// line reachable through the image accessors, or fails with a reason and nothing loaded. Nothing
// else may escape: no crash, no exception.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "fuzz/FuzzCheck.h"

namespace {

// The input as a file, kept in memory: one descriptor for the whole run, rewritten per input.
class TMemoryFile {
 public:
  TMemoryFile() : fd_(memfd_create("update-file", 0)) { FUZZ_CHECK(fd_ >= 0); }
  ~TMemoryFile() { close(fd_); }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  void Assign(const std::uint8_t* data, std::size_t size) {
    FUZZ_CHECK(ftruncate(fd_, 0) == 0);
    FUZZ_CHECK(pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size));
  }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TMemoryFile file;
  file.Assign(data, size);
  const std::string content(reinterpret_cast<const char*>(data), size);

  std::string sReason;
  const bool loaded = LoadFileImage(file.Path(), &sReason);
  if (!loaded) {
    FUZZ_CHECK(!sReason.empty());
    FUZZ_CHECK(iSelectedImage == -1);
    FUZZ_CHECK(FileImageLines.empty());
    return 0;
  }

  FUZZ_CHECK(iSelectedImage == 0);
  const int count = GetSelectedImageLineCount();
  FUZZ_CHECK(count == static_cast<int>(FileImageLines.size()) - 1);
  for (int i = 0; i <= count; ++i) {
    const std::string line = GetSelectedImageLine(i);
    FUZZ_CHECK(line == FileImageLines[static_cast<std::size_t>(i)]);
    // Header lines are gone, line ends are never part of a line, and every line is in the file.
    FUZZ_CHECK(line.find('=') == std::string::npos);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(content.find(line) != std::string::npos);
  }
  // No line beyond the end record.
  FUZZ_CHECK(GetSelectedImageLine(count + 1).empty());
  return 0;
}
