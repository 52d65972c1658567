// What each back end of the port layer provides: the open of a port with the system's own calls
// (uRS232Posix.cpp, uRS232Win32.cpp) and of a serial server's port (uRS232Net.cpp). uRS232.cpp
// builds the calls of uRS232.h on them.
#pragma once

#include <string>

#include "link/uRS232.h"

// Opens and configures the port `name` at `rate`. On failure the invalid handle and, in `problem`,
// the reason in words; `problem` is empty once the port is open.
TPortHandle OpenSystemPort(const std::string& name, int rate, std::string& problem);

// Opens a port behind a serial server: `name` is rfc2217://HOST:PORT or socket://HOST:PORT
// (uRS232Net.cpp, on the sockets of uNetSocket.h). A malformed name fails with the reason.
TPortHandle OpenNetPort(const std::string& name, int rate, std::string& problem);
