#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <optional>

#include "link/uPosixFd.h"
#include "station/uStationInterrupts.h"

namespace {

constexpr std::array kCancelSignals = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe that carries a signal into the event loop. A handler may only make
// async-signal-safe calls; write() is one.
int gSignalPipe = -1;

void OnSignal(int) {
  const int saved = errno;
  const char byte = 0;
  (void)!write(gSignalPipe, &byte, 1);
  errno = saved;
}

}  // namespace

class TStationInterrupts::TImpl {
 public:
  TImpl(QObject& context, std::function<void()> cancel) {
    std::array<int, 2> fds{};
    // Close-on-exec: no child inherits either end. Non-blocking: a handler never waits on a full
    // pipe, and the drain stops when it is empty.
    if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;
    FRead = TPosixFd(fds[0]);
    FWrite = TPosixFd(fds[1]);
    gSignalPipe = FWrite.Get();
    FNotifier.emplace(FRead.Get(), QSocketNotifier::Read);
    QObject::connect(&*FNotifier, &QSocketNotifier::activated, &context,
                     [this, cancel = std::move(cancel)] {
                       std::array<char, 64> bytes{};
                       while (read(FRead.Get(), bytes.data(), bytes.size()) > 0) {
                       }
                       cancel();
                     });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kCancelSignals.size(); ++i) {
      sigaction(kCancelSignals[i], &action, &FPrevious[i]);
    }
  }

  ~TImpl() {
    if (!FWrite.Valid()) return;
    for (std::size_t i = 0; i < kCancelSignals.size(); ++i) {
      sigaction(kCancelSignals[i], &FPrevious[i], nullptr);
    }
    gSignalPipe = -1;
  }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

 private:
  TPosixFd FRead;
  TPosixFd FWrite;
  std::optional<QSocketNotifier> FNotifier;
  std::array<struct sigaction, kCancelSignals.size()> FPrevious{};
};

TStationInterrupts::TStationInterrupts(QObject& context, std::function<void()> cancel)
    : FImpl(std::make_unique<TImpl>(context, std::move(cancel))) {}

TStationInterrupts::~TStationInterrupts() = default;
