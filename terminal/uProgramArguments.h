// The arguments a terminal program was started with, as the UTF-8 text that the rest of the program
// (file names, URLs) takes.
#pragma once

#include <string>
#include <vector>

// The arguments after the program's name. POSIX: argv's bytes as they are. Windows: the C runtime
// gives main() its arguments in the ANSI code page, in which a file name with letters outside it
// (a Cyrillic folder on a German PC) turns into question marks; they are read from the UTF-16
// command line instead, split by the system's own rules.
std::vector<std::string> ProgramArguments(int argc, const char* const* argv);
