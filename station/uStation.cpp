#include "station/uStation.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "record/uJsonLine.h"
#include "record/uUpdateRecord.h"
#include "station/uStationChild.h"
#include "station/uStationPorts.h"

namespace {

using namespace std::chrono_literals;

// A child that a cancel did not end by then is killed: a hung update must not hold the station.
constexpr auto kCancelGrace = 20s;
// Backstop of the folder watch (and the pace of the live view's clock).
constexpr int kTickMs = 500;
// Output of the updates is taken at most this often: with dozens of updates running, a wake for
// every single line would cost more than all the rest of the station. A signal is seen at once.
constexpr auto kGather = 200ms;
constexpr int kExitFailed = 1;

constexpr const char* kRecordProgram = "travik-station";

struct TRunning {
  TStationUpdate* update;
  std::unique_ptr<TStationChild> child;
  // The record line, built from the child's event lines: written by the station only for a child
  // that ended without its outcome (a crash, a kill), which wrote none itself.
  std::unique_ptr<TUpdateRecordBuilder> record;
};

// Watch mode: a port whose update ended waits until it goes away before it is taken again.
struct TPortState {
  bool bBusy = true;
  bool bGoneMeanwhile = false;
};

class TStation {
 public:
  TStation(const TStationSetup& setup, TStationView& view) : FSetup(setup), FView(view) {}

  int Run() {
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&caught, sig);
    sigprocmask(SIG_BLOCK, &caught, nullptr);
    signal(SIGPIPE, SIG_IGN);
    FSignals = TPosixFd(signalfd(-1, &caught, SFD_NONBLOCK | SFD_CLOEXEC));

    const bool watching = FSetup.options.mode == TStationMode::kWatch;
    if (watching) {
      FWatcher.emplace(FSetup.options.sWatchDir, FSetup.sSysfsRoot);
    } else {
      for (const auto& port : FSetup.ports) Start(port);
    }
    Tell();

    // Each wake serves only what woke it: the children whose output arrived, all of them after a
    // SIGCHLD (one may stand for several ended children) or at the tick, and the folder scan
    // when the folder changed or at the tick. With dozens of updates, most wakes are one line
    // of one child.
    TWake wake{.bTick = true, .bFolder = true, .ready = {}};
    for (;;) {
      if (watching && !FbStopping && (wake.bTick || wake.bFolder)) Watch();
      if (FRunning.empty() && (!watching || FbStopping)) break;
      wake = Wait(watching);
      const bool childEnded = TakeSignals();
      for (std::size_t i = 0; i < FRunning.size();) {
        const TStationChild& child = *FRunning[i].child;
        const bool due = wake.bTick || childEnded || wake.ready.count(child.OutFd()) > 0 ||
                         wake.ready.count(child.ErrFd()) > 0;
        if (due && Serve(FRunning[i])) {
          Finish(i);
        } else {
          ++i;
        }
      }
      if (FbStopping && TStationClock::now() >= FKillAt) {
        for (auto& running : FRunning) running.child->Signal(SIGKILL);
      }
      FView.Refresh(Rows(), All());
    }
    const std::vector<const TStationUpdate*> all = All();
    const bool failed = std::any_of(all.begin(), all.end(), [](auto* u) { return !u->Passed(); });
    const int status = failed ? kExitFailed : 0;
    FView.Refresh(Rows(), all);
    FView.Summary(all, status);
    return status;
  }

 private:
  void Start(const std::string& port) {
    auto update = std::make_unique<TStationUpdate>();
    update->sPort = port;
    const std::optional<TUsbIdentity> usb = ReadUsbIdentity(port, FSetup.sSysfsRoot);
    if (usb && usb->sSerial) update->sSerial = *usb->sSerial;
    TStationUpdate* raw = update.get();
    FUpdates.push_back(std::move(update));
    if (FLatest.find(port) == FLatest.end()) FOrder.push_back(port);
    FLatest[port] = raw;
    auto record = std::make_unique<TUpdateRecordBuilder>();
    record->Start({kRecordProgram, port, usb, TRecordClock::now()});
    std::unique_ptr<TStationChild> child;
    try {
      child = std::make_unique<TStationChild>(ChildArguments(FSetup, port));
    } catch (const std::system_error& e) {
      raw->Ended(kExitFailed, e.what());
      Record(*record, AbnormalEndOutcome(std::string("not started: ") + e.what()));
      FView.Ended(*raw);
      Ended(port);
      return;
    }
    FRunning.push_back({raw, std::move(child), std::move(record)});
  }

  void Record(TUpdateRecordBuilder& record, const TRecordOutcome& outcome) {
    if (FSetup.sRecordPath.empty()) return;
    record.Finish(outcome, TRecordClock::now());
    std::string error;
    if (!AppendRecordLine(FSetup.sRecordPath, record.ToJsonLine(), error)) {
      std::fprintf(stderr, "travik-station: the update record was not written: %s\n",
                   error.c_str());
      std::fflush(stderr);
    }
  }

  // Takes the ports that appeared; forgets those that went away after their update.
  void Watch() {
    const std::set<std::string> removed = FWatcher->TakeRemoved();
    const std::set<std::string> present = FWatcher->Scan();
    for (auto it = FPorts.begin(); it != FPorts.end();) {
      const bool gone = removed.count(it->first) > 0 || present.count(it->first) == 0;
      if (gone && !it->second.bBusy) {
        it = FPorts.erase(it);
        continue;
      }
      if (gone) it->second.bGoneMeanwhile = true;
      ++it;
    }
    for (const auto& port : present) {
      if (FPorts.count(port) > 0) continue;
      FPorts[port] = TPortState{};
      Start(port);
    }
  }

  // What a wake found: the descriptors with something to read (or closed), whether the folder
  // changed, whether the tick is due (nothing came for a tick, or a tick has passed since the
  // last one).
  struct TWake {
    bool bTick = false;
    bool bFolder = false;
    std::set<int> ready;
  };

  TWake Wait(bool watching) {
    std::vector<pollfd> fds{{FSignals.Get(), POLLIN, 0}};
    const int watchFd = watching && !FbStopping ? FWatcher->Fd() : -1;
    if (watchFd >= 0) fds.push_back({watchFd, POLLIN, 0});
    for (const auto& running : FRunning) {
      if (running.child->OutFd() >= 0) fds.push_back({running.child->OutFd(), POLLIN, 0});
      if (running.child->ErrFd() >= 0) fds.push_back({running.child->ErrFd(), POLLIN, 0});
    }
    const auto gathered = FLastWake + kGather;
    if (TStationClock::now() < gathered) {
      pollfd cancel{FSignals.Get(), POLLIN, 0};
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(gathered - TStationClock::now());
      poll(&cancel, 1, static_cast<int>(left.count()));
    }
    TWake wake;
    const int n = poll(fds.data(), fds.size(), kTickMs);
    const auto now = TStationClock::now();
    FLastWake = now;
    // A steady stream of output must not starve the backstop scan and the reaping at the tick.
    wake.bTick = n <= 0 || now - FLastTick >= std::chrono::milliseconds(kTickMs);
    if (wake.bTick) FLastTick = now;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == watchFd) {
        wake.bFolder = true;
      } else {
        wake.ready.insert(p.fd);
      }
    }
    return wake;
  }

  // Takes the signals that came; true when a child ended (it is reaped in Serve).
  bool TakeSignals() {
    bool childEnded = false;
    signalfd_siginfo info{};
    while (read(FSignals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGCHLD) {
        childEnded = true;
        continue;
      }
      // Each cancel is passed on to every running update; they end with "Process cancelled!".
      if (!FbStopping) {
        FbStopping = true;
        FKillAt = TStationClock::now() + kCancelGrace;
      }
      for (auto& running : FRunning) running.child->Signal(SIGTERM);
      Tell();
    }
    return childEnded;
  }

  // Reads what the child wrote; true once it has ended and everything it wrote was read.
  bool Serve(TRunning& running) {
    TStationChild& child = *running.child;
    const bool ended = child.Reap();
    for (const std::string& line : child.ReadOut()) {
      const std::optional<TJson> object = ParseJsonLine(line);
      if (!object || !object->is_object()) continue;
      running.record->OnJsonObject(*object);
      running.update->Take(*object);
      FView.Object(*running.update, *object);
    }
    child.ReadErr();
    return ended && child.Done();
  }

  void Finish(std::size_t index) {
    TRunning running = std::move(FRunning[index]);
    FRunning.erase(FRunning.begin() + static_cast<std::ptrdiff_t>(index));
    const int status = *running.child->Status();
    running.update->Ended(status, running.child->LastErrLine());
    if (!running.record->JsonOutcome()) {
      Record(*running.record, AbnormalEndOutcome(HowEnded(status)));
    }
    FView.Ended(*running.update);
    Ended(running.update->sPort);
    Tell();
  }

  // After an update's end in watch mode: a port that is still there waits until it goes away.
  void Ended(const std::string& port) {
    const auto it = FPorts.find(port);
    if (it == FPorts.end()) return;
    if (it->second.bGoneMeanwhile) {
      FPorts.erase(it);
    } else {
      it->second.bBusy = false;
    }
  }

  // The station's state, when it changed: waiting for loggers, cancelling, stopped.
  void Tell() {
    std::string text;
    if (FbStopping) {
      text = FRunning.empty() ? "stopped"
                              : "cancelling " + std::to_string(FRunning.size()) + " updates";
    } else if (FSetup.options.mode == TStationMode::kWatch) {
      text = "waiting for loggers, Ctrl-C ends";
    }
    if (text == FsTold) return;
    FsTold = text;
    FView.Note(text);
  }

  std::vector<const TStationUpdate*> All() const {
    std::vector<const TStationUpdate*> all;
    for (const auto& update : FUpdates) all.push_back(update.get());
    return all;
  }

  std::vector<const TStationUpdate*> Rows() const {
    std::vector<const TStationUpdate*> rows;
    for (const auto& port : FOrder) rows.push_back(FLatest.at(port));
    return rows;
  }

  const TStationSetup& FSetup;
  TStationView& FView;
  TPosixFd FSignals;
  std::optional<TPortWatcher> FWatcher;
  std::vector<std::unique_ptr<TStationUpdate>> FUpdates;  // every update, in order of start
  std::vector<TRunning> FRunning;
  std::map<std::string, TPortState> FPorts;
  std::vector<std::string> FOrder;                       // ports in order of first appearance
  std::map<std::string, const TStationUpdate*> FLatest;  // the latest update of each port
  bool FbStopping = false;
  TStationClock::time_point FKillAt{};
  TStationClock::time_point FLastTick = TStationClock::now();
  TStationClock::time_point FLastWake{};
  std::string FsTold;
};

}  // namespace

std::vector<std::string> ChildArguments(const TStationSetup& setup, const std::string& sPort) {
  const TStationOptions& o = setup.options;
  // Each child writes its own record line, and ends its update when the station goes away (its
  // stdin, a pipe from the station, reaches its end), so that no update is left running or
  // unrecorded whatever happens to the station.
  std::vector<std::string> args = {setup.sUpdateProgram,
                                   "--port",
                                   sPort,
                                   "--json",
                                   "--yes",
                                   "--cancel-on-eof",
                                   "--max-repeats",
                                   std::to_string(o.iMaxRepeats)};
  if (setup.sRecordPath.empty()) {
    args.push_back("--no-record");
  } else {
    args.push_back("--record");
    args.push_back(setup.sRecordPath);
  }
  if (o.sFile) {
    args.push_back("--file");
    args.push_back(*o.sFile);
  }
  if (o.iNetMarginMs) {
    args.push_back("--net-margin");
    args.push_back(std::to_string(*o.iNetMarginMs));
  }
  args.insert(args.end(), o.params.begin() + 1, o.params.end());
  return args;
}

int RunStation(const TStationSetup& setup, TStationView& view) {
  TStation station(setup, view);
  return station.Run();
}
