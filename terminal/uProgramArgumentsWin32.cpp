// The program's arguments on Windows: the UTF-16 command line, split as the system splits it.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "link/uWin32Text.h"
#include "terminal/uProgramArguments.h"

namespace {

struct TLocalFree {
  void operator()(LPWSTR* memory) const { LocalFree(memory); }
};

}  // namespace

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
  int n = 0;
  const std::unique_ptr<LPWSTR, TLocalFree> wide(CommandLineToArgvW(GetCommandLineW(), &n));
  // Without the system's split (out of memory), the runtime's arguments are better than none.
  if (!wide) return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < n; ++i) arguments.push_back(Narrow(wide.get()[i]));
  return arguments;
}
