// The terminal calls on POSIX systems: isatty, TIOCGWINSZ and /dev/tty.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "link/uPosixFd.h"
#include "terminal/uTerminal.h"

namespace {

// A write may take only part of the text; the loop goes on from the first byte not yet written.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t r = write(fd, text.data() + done, text.size() - done);
    // A signal that interrupts the call is no failure; the same bytes are tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd) != 0;
}

bool EnableEscapeSequences(std::FILE* stream) {
  return IsTerminal(stream);
}

std::optional<TTerminalSize> TerminalSize(std::FILE* stream) {
  winsize size{};
  if (!IsTerminal(stream) || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return std::nullopt;
  return TTerminalSize{size.ws_row, size.ws_col};
}

int TerminalColumns(std::FILE* stream) {
  const auto size = TerminalSize(stream);
  return size ? static_cast<int>(size->iColumns) : 0;
}

std::optional<std::string> AskOnControllingTerminal(const std::string& question) {
  // /dev/tty is the controlling terminal itself; opening it fails when the process has none.
  const TPosixFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.Valid()) return std::nullopt;
  // An empty answer, not nullopt: the terminal exists but the question could not be put.
  if (!WriteAll(tty.Get(), question)) return std::string();
  std::string answer;
  for (;;) {
    char c = 0;
    // Read byte by byte, so that nothing typed after the line end is taken from the terminal.
    const ssize_t r = read(tty.Get(), &c, 1);
    if (r < 0 && errno == EINTR) continue;
    // On end of input or an error, what was typed so far is the answer.
    if (r <= 0 || c == '\n') break;
    answer += c;
  }
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}
