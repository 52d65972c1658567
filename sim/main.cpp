// travik-sim: a simulated Travik logger behind a pseudo-terminal.
#include <iostream>
#include <string>
#include <vector>

#include "sim/uSimOptions.h"
#include "sim/uSimServer.h"
#include "uVersion.h"

int main(int argc, char** argv) {
  constexpr int kUsageError = 2;
  TSimOptions options;
  std::string sError;
  // A parse failure goes to the error stream and returns 2 before help or version is looked at.
  // When both are set, help wins and the version is not printed.
  if (!ParseSimOptions(std::vector<std::string>(argv, argv + argc), options, sError)) {
    std::cerr << "travik-sim: " << sError << "\nTry 'travik-sim --help'.\n";
    return kUsageError;
  }
  if (options.bHelp) {
    std::cout << SimUsage();
    return 0;
  }
  if (options.bVersion) {
    std::cout << "travik-sim " << TRAVIK_VERSION << '\n';
    return 0;
  }
  // RunSim's result becomes the exit code.
  return RunSim(options, std::cout, std::cerr);
}
