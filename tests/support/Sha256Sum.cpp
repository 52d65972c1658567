/*
 * Gets the hash by running sha256sum in a child process and cutting the first field from its
 * output.
 */
#include "tests/support/Sha256Sum.h"

#include <chrono>

#include "tests/support/ChildProcess.h"

std::string Sha256Sum(const std::filesystem::path& file) {
  const TTempDir scratch;
  TChildProcess::TLaunch launch;
  // Through the shell, which finds sha256sum on the PATH.
  launch.argv = {"/bin/sh", "-c", "exec sha256sum -- \"$1\"", "sh", file.string()};
  launch.stdoutPath = scratch.Path() / "sum";
  TChildProcess sum(launch);
  if (sum.Wait(std::chrono::seconds(30)) != 0) return std::string();
  // "HASH  FILE"
  const std::string line = ReadFileText(launch.stdoutPath);
  const std::size_t end = line.find(' ');
  // A SHA-256 is 64 hex digits. For a name that sha256sum escapes, the line starts with a
  // backslash, the space moves to 65 and the result is empty.
  return end == 64 ? line.substr(0, end) : std::string();
}

std::filesystem::path EmbeddedHexFile() {
  return TRAVIK_EMBEDDED_HEX;
}
