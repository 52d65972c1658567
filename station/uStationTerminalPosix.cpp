/*
 * Answers through isatty and the TIOCGWINSZ ioctl on the stream's descriptor.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "station/uStationTerminal.h"

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

bool PrepareLiveView(std::FILE* stream) {
  return IsTerminal(stream);
}

std::optional<TTerminalSize> TerminalSize(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return std::nullopt;
  // A terminal may report zeros; they pass through for the caller to check.
  return TTerminalSize{size.ws_row, size.ws_col};
}
