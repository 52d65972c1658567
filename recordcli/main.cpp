// travik-record: the update record of this PC sent to the plant's PostgreSQL database.
#include <cstdio>

#include "recordcli/uRecordCli.h"
#include "terminal/uInterrupts.h"

int main(int argc, char** argv) {
  const TIgnoreBrokenPipe ignoreBrokenPipe;
  return RunRecordCli(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
