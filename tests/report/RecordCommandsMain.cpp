// travik-record's report, find and export as one program for the tests, the benchmark and the
// screenshots: `record_commands report|find|export ARGUMENTS...`, as travik-record would run them.
#include <iostream>
#include <string>
#include <vector>

#include "report/uRecordCommands.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: record_commands report|find|export [ARGUMENT...]\n";
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "report") return RunReport(args, std::cout, std::cerr);
  if (command == "find") return RunFind(args, std::cout, std::cerr);
  if (command == "export") return RunExport(args, std::cout, std::cerr);
  std::cerr << "record_commands: unknown command " << command << "\n";
  return 2;
}
