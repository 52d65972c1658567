// The program's arguments on POSIX: the bytes of argv.
#include "terminal/uProgramArguments.h"

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}
