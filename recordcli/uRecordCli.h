// travik-record: the update record sent to the plant's PostgreSQL database, and read back as the
// production report, the updates of one logger, image or job, and CSV. Its subcommands come from
// one table (name, usage, what it does, the function that runs it), which --help lists.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline constexpr const char* kRecordProgram = "travik-record";

// Runs the command line `args` (without the program's name); the exit status: 0 done, 1 failed
// (the database or a file could not be reached), 2 a usage error or a refused URL.
int RunRecordCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
