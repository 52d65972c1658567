// travik-record: the update record of this PC sent to the plant's PostgreSQL database.
#include <cstdio>

#include "recordcli/uRecordCli.h"
#include "terminal/uInterrupts.h"
#include "terminal/uProgramArguments.h"

int main(int argc, char** argv) {
  const TIgnoreBrokenPipe ignoreBrokenPipe;
  return RunRecordCli(ProgramArguments(argc, argv), stdout, stderr);
}
