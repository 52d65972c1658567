/*
 * Turns SIGINT and SIGTERM into a lasting cancel request while a guard object lives, and tells
 * whether standard streams are terminals. The guard's constructor saves the earlier signal actions
 * and its destructor restores them.
 */
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>

#include "cli/uCliConsole.h"
#include "link/uGlobals.h"

namespace {

// Set by SIGINT or SIGTERM and never cleared.
std::atomic<bool> gSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "stored from a signal handler");

extern "C" void OnCancelSignal(int) {
  gSignalled.store(true);
  bCancel.store(true);
}

// Holds SIGINT, SIGTERM and SIGPIPE in that order. Guards must not overlap: a second one would
// overwrite the saved originals with the first one's handlers.
std::array<struct sigaction, 3> gOld{};

}  // namespace

bool StdinIsTerminal() {
  return isatty(STDIN_FILENO) != 0;
}

bool StderrShowsProgressBar() {
  return isatty(STDERR_FILENO) != 0;
}

bool CancelRequested() {
  return gSignalled.load();
}

TCancelOnInterrupt::TCancelOnInterrupt() {
  struct sigaction cancel {};
  cancel.sa_handler = OnCancelSignal;
  sigemptyset(&cancel.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &cancel, &gOld[0]);
  sigaction(SIGTERM, &cancel, &gOld[1]);
  sigaction(SIGPIPE, &ignore, &gOld[2]);
}

TCancelOnInterrupt::~TCancelOnInterrupt() {
  sigaction(SIGINT, &gOld[0], nullptr);
  sigaction(SIGTERM, &gOld[1], nullptr);
  sigaction(SIGPIPE, &gOld[2], nullptr);
}
