#include "station/uStationEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#ifdef _WIN32
#include <QString>
#include <QStringList>
#else
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include "record/uUpdateRecord.h"
#include "station/uStationPorts.h"

namespace {

using namespace std::chrono_literals;

// A child that a cancel did not end by then is killed: a hung update must not hold the station.
constexpr auto kCancelGrace = 20s;
// How often the children of a cancel are looked at for that.
constexpr auto kKillCheck = 500ms;
// The engine going away waits this long for its cancelled children, then kills the rest; a window
// that closes must not hang on a hung update.
constexpr auto kDestroyGrace = 5s;
// A killed child is gone at once; this only bounds the wait for its reaping.
constexpr auto kKilledWait = 5s;
// Backstop of the port watch: a change that no notice announced is seen by this scan.
constexpr auto kWatchScan = 500ms;
constexpr int kExitFailed = 1;

constexpr const char* kRecordProgram = "travik-station";

#ifdef _WIN32
// The child's runtime turns its command line into bytes with the system's code page: an argument
// taken through that code page here reaches the child as exactly the station's bytes (a record path
// in UTF-8 as well as a name from the station's own command line).
QString ArgumentText(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes);
}

int ExitStatusOf(const QProcess& process) {
  return process.exitCode();
}
#else
// The exit status as a shell shows it: 128 + the signal when a signal ended the child.
int ExitStatusOf(const QProcess& process) {
  constexpr int kSignalBase = 128;
  return process.exitStatus() == QProcess::CrashExit ? kSignalBase + process.exitCode()
                                                     : process.exitCode();
}
#endif

std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

// One running update: its child process, the record line built from the child's objects, and the
// last line the child wrote to stderr.
class TStationEngine::TChild {
 public:
  // The process belongs to `owner` until its signals are done: a child's own finished signal is
  // where its end is taken, so the process is deleted later, never inside it.
  TChild(TStationUpdate& update, QObject* owner) : FUpdate(update), FProcess(new QProcess(owner)) {}
  ~TChild() { FProcess->deleteLater(); }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  TStationUpdate& Update() const { return FUpdate; }
  QProcess& Process() const { return *FProcess; }
  TUpdateRecordBuilder& Record() { return FRecord; }

  // Takes what the child wrote to stderr; keeps its last line that is not empty.
  void TakeErr(const QByteArray& data, bool bEnd) {
    FsErrPending.append(data.constData(), static_cast<std::size_t>(data.size()));
    for (auto end = FsErrPending.find('\n'); end != std::string::npos;
         end = FsErrPending.find('\n')) {
      if (std::string line = WithoutLineEnd(FsErrPending.substr(0, end)); !line.empty()) {
        FsLastErr = std::move(line);
      }
      FsErrPending.erase(0, end + 1);
    }
    if (bEnd && !WithoutLineEnd(FsErrPending).empty()) FsLastErr = WithoutLineEnd(FsErrPending);
  }
  const std::string& LastErr() const { return FsLastErr; }

  std::optional<TStationClock::time_point> cancelled;  // when the first cancel was sent
  bool bKilled = false;
  bool bEnded = false;

 private:
  TStationUpdate& FUpdate;
  QProcess* FProcess;
  TUpdateRecordBuilder FRecord;
  std::string FsErrPending;
  std::string FsLastErr;
};

// Watch mode: the ports there now, looked at when the folder announces a change, when a window
// passes on the system's word of it (PortsChanged) and by a periodic scan. On Windows the terminal
// station has the scan alone to read the registry's serial map: the broadcast of a port's arrival
// (WM_DEVICECHANGE) reaches top-level windows only, and the one window of a console program's
// event loop is a message-only window, which broadcasts pass by.
class TStationEngine::TWatch {
 public:
  TWatch(const TStationSetup& setup, TStationEngine& engine)
      : FPorts(setup.options.sWatchDir, setup.sSysfsRoot) {
    if (FPorts.Fd() >= 0) {
      FNotifier.emplace(FPorts.Fd(), QSocketNotifier::Read);
      QObject::connect(&*FNotifier, &QSocketNotifier::activated, &engine,
                       [&engine] { engine.OnWatchChange(); });
    }
    QObject::connect(&FScan, &QTimer::timeout, &engine, [&engine] { engine.OnWatchChange(); });
    FScan.start(kWatchScan);
  }

  TStationPortScan& Ports() { return FPorts; }

 private:
  TStationPortScan FPorts;
  std::optional<QSocketNotifier> FNotifier;
  QTimer FScan;
};

std::string DefaultUpdateProgram() {
  if (const char* path = std::getenv("TRAVIK_UPDATE_PROGRAM"); path && *path) return path;
#ifdef _WIN32
  constexpr const char* kUpdateProgram = "/travik-update.exe";
#else
  constexpr const char* kUpdateProgram = "/travik-update";
#endif
  return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString() + kUpdateProgram;
}

bool CanRunUpdateProgram(const std::string& program) {
#ifdef _WIN32
  return QFileInfo(QString::fromLocal8Bit(program)).isFile();
#else
  return access(program.c_str(), X_OK) == 0;
#endif
}

std::vector<std::string> ChildArguments(const TStationSetup& setup, const std::string& sPort) {
  const TStationOptions& o = setup.options;
  // Each child writes its own record line, and ends its update when the station goes away (its
  // stdin, a pipe from the station, reaches its end), so that no update is left running or
  // unrecorded whatever happens to the station.
  std::vector<std::string> args = {setup.sUpdateProgram, "--port", sPort, "--json", "--yes",
                                   "--cancel-on-eof"};
  // Under a job the child reads the job and its image itself: it programs only bytes whose hash it
  // checked, and refuses a job file that is no longer the one the station read.
  const TJob* job = setup.job ? &*setup.job : nullptr;
  if (job) {
    args.insert(args.end(), {"--job", job->sPath, "--job-sha256", job->sSha256});
  }
  if (!job || !job->iMaxRepeats) {
    args.push_back("--max-repeats");
    args.push_back(std::to_string(o.iMaxRepeats));
  }
  if (setup.sRecordPath.empty()) {
    args.push_back("--no-record");
  } else {
    args.push_back("--record");
    args.push_back(setup.sRecordPath);
  }
  if (o.sFile && !job) {
    args.push_back("--file");
    args.push_back(*o.sFile);
  }
  if (o.iNetMarginMs && !(job && job->iNetMarginMs)) {
    args.push_back("--net-margin");
    args.push_back(std::to_string(*o.iNetMarginMs));
  }
  if (!(job && job->switches)) args.insert(args.end(), o.params.begin() + 1, o.params.end());
  return args;
}

TStationEngine::TStationEngine(TStationSetup setup, QObject* parent)
    : QObject(parent), FSetup(std::move(setup)) {
  connect(&FKillTimer, &QTimer::timeout, this, &TStationEngine::OnKillTimer);
}

TStationEngine::~TStationEngine() {
  // Whoever listened may be gone already: nothing is told any more, but every child is ended,
  // reaped and, where it could not write its own, recorded.
  blockSignals(true);
  FWatch.reset();
  FKillTimer.stop();
  for (const auto& child : FRunning) Cancel(*child);
  const auto deadline = TStationClock::now() + kDestroyGrace;
  while (!FRunning.empty()) {
    TChild& child = *FRunning.front();
    const auto left =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - TStationClock::now()),
                 std::chrono::milliseconds(0));
    // The finished signal, given within the wait, takes the child's end and drops it from the
    // running ones.
    if (!child.Process().waitForFinished(static_cast<int>(left.count()))) {
      child.bKilled = true;
      child.Process().kill();
      child.Process().waitForFinished(static_cast<int>(kKilledWait / 1ms));
    }
    if (!FRunning.empty() && FRunning.front().get() == &child) OnFinished(child);
  }
}

bool TStationEngine::Start(const std::string& port) {
  if (std::any_of(FRunning.begin(), FRunning.end(),
                  [&](const auto& child) { return child->Update().sPort == port; })) {
    return false;
  }
  auto owned = std::make_unique<TStationUpdate>();
  TStationUpdate& update = *owned;
  update.sPort = port;
  const std::optional<TUsbIdentity> usb = ReadUsbIdentity(port, FSetup.sSysfsRoot);
  if (usb && usb->sSerial) update.sSerial = *usb->sSerial;
  FUpdates.push_back(std::move(owned));
  if (FLatest.find(port) == FLatest.end()) FOrder.push_back(port);
  FLatest[port] = &update;

  auto owner = std::make_unique<TChild>(update, this);
  TChild& child = *owner;
  // The record line in case the child ends without writing its own.
  std::optional<TRecordJob> job;
  if (FSetup.job) job = TRecordJob{FSetup.job->sName, FSetup.job->sPath, FSetup.job->sSha256};
  child.Record().Start({kRecordProgram, port, usb, TRecordClock::now(), HostName(), job});
  QProcess& process = child.Process();
  const std::vector<std::string> args = ChildArguments(FSetup, port);
#ifdef _WIN32
  process.setProgram(ArgumentText(args.front()));
  QStringList arguments;
  for (auto it = args.begin() + 1; it != args.end(); ++it) arguments.push_back(ArgumentText(*it));
  process.setArguments(arguments);
#else
  SetUnixCommand(process, args);
#endif
  connect(&process, &QProcess::readyReadStandardOutput, this, [this, &child] { OnOutput(child); });
  connect(&process, &QProcess::readyReadStandardError, this,
          [&child] { child.TakeErr(child.Process().readAllStandardError(), false); });
  connect(&process, &QProcess::finished, this, [this, &child] { OnFinished(child); });
  // Queued: a child that cannot be started ends after Start returned, as every other one does.
  connect(
      &process, &QProcess::errorOccurred, this,
      [this, &child](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && !child.bEnded) OnFinished(child);
      },
      Qt::QueuedConnection);
  FRunning.push_back(std::move(owner));
  emit Started(&update);
  // stdin stays an open pipe that only this process holds: --cancel-on-eof ends the child's
  // update when the station goes away, however it went.
  process.start(QIODevice::ReadWrite);
  // A cancel that came while the start was told.
  if (child.cancelled) Cancel(child);
  return true;
}

#ifndef _WIN32
void TStationEngine::SetUnixCommand(QProcess& process, const std::vector<std::string>& args) {
  // The child's command line is exactly the bytes of the station's: a file or a port whose name is
  // not UTF-8 still names it. QProcess would pass its text on as UTF-8, where such bytes cannot
  // survive, so the child starts the program itself once QProcess has set up its pipes.
  auto argv = std::make_shared<std::vector<std::string>>(args);
  auto pointers = std::make_shared<std::vector<char*>>();
  for (auto& arg : *argv) pointers->push_back(arg.data());
  pointers->push_back(nullptr);
  process.setProgram(QString::fromStdString(args.front()));
  const pid_t parent = getpid();
  process.setChildProcessModifier([argv, pointers, parent] {
    // The station's signal mask would be inherited through exec; the update needs the defaults to
    // be cancelled by SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A station that dies without cancelling its children still cancels them.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    execv(pointers->front(), pointers->data());
  });
}
#endif

void TStationEngine::StartWatch() {
  if (FWatch) return;
  FWatch = std::make_unique<TWatch>(FSetup, *this);
  OnWatchChange();
}

void TStationEngine::StopWatch() {
  if (!FWatch) return;
  FWatch.reset();
  // A port that goes away while nobody watches is not seen going: the next watch takes every port
  // anew rather than miss a logger that was swapped meanwhile.
  FPorts.clear();
  TellIfIdle();
}

bool TStationEngine::Watching() const {
  return FWatch != nullptr;
}

void TStationEngine::PortsChanged() {
  OnWatchChange();
}

void TStationEngine::CancelAll() {
  StopWatch();
  for (const auto& child : FRunning) Cancel(*child);
  if (!FRunning.empty() && !FKillTimer.isActive()) FKillTimer.start(kKillCheck);
  TellIfIdle();
}

bool TStationEngine::Cancelling() const {
  return std::any_of(FRunning.begin(), FRunning.end(),
                     [](const auto& child) { return child->cancelled.has_value(); });
}

int TStationEngine::RunningCount() const {
  return static_cast<int>(FRunning.size());
}

std::vector<const TStationUpdate*> TStationEngine::Updates() const {
  std::vector<const TStationUpdate*> all;
  for (const auto& update : FUpdates) all.push_back(update.get());
  return all;
}

std::vector<const TStationUpdate*> TStationEngine::Rows() const {
  std::vector<const TStationUpdate*> rows;
  for (const auto& port : FOrder) rows.push_back(FLatest.at(port));
  return rows;
}

void TStationEngine::Cancel(TChild& child) {
  if (!child.cancelled) child.cancelled = TStationClock::now();
  if (child.Process().state() == QProcess::NotRunning) return;
#ifdef _WIN32
  // terminate() posts WM_CLOSE, which a console program never sees; the end of its stdin is its
  // cancel (--cancel-on-eof).
  child.Process().closeWriteChannel();
#else
  child.Process().terminate();
#endif
}

void TStationEngine::OnOutput(TChild& child) {
  QProcess& process = child.Process();
  while (process.canReadLine()) TakeLine(child, process.readLine());
}

void TStationEngine::TakeLine(TChild& child, const QByteArray& line) {
  const std::optional<TJson> object =
      ParseJsonLine(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
  if (!object || !object->is_object()) return;
  child.Record().OnJsonObject(*object);
  child.Update().Take(*object);
  emit Object(&child.Update(), *object);
}

void TStationEngine::OnFinished(TChild& child) {
  child.bEnded = true;
  QProcess& process = child.Process();
  process.disconnect(this);
  TStationUpdate& update = child.Update();
  if (process.error() == QProcess::FailedToStart) {
    const std::string reason = process.errorString().toStdString();
    update.Ended(kExitFailed, reason);
    Record(child, AbnormalEndOutcome("not started: " + reason));
  } else {
    // Everything the child wrote before it ended is read; a last line without its line end too.
    OnOutput(child);
    if (const QByteArray rest = process.readAllStandardOutput(); !rest.isEmpty()) {
      TakeLine(child, rest);
    }
    child.TakeErr(process.readAllStandardError(), true);
    const int status = ExitStatusOf(process);
    update.Ended(status, child.LastErr());
    // A child that told its outcome of an update it began has written its record line; one that
    // ended without it (a crash, a kill) is recorded here, as what it was. A child that refused
    // before its update began (a job file or an image changed since the station read it) wrote no
    // line: its refusal is recorded here, since the record must show that logger's update failed.
    const std::optional<TRecordOutcome>& told = child.Record().JsonOutcome();
    if (!told) {
      Record(child, AbnormalEndOutcome(HowEnded(status)));
    } else if (update.iAttempts == 0) {
      Record(child, *told);
    }
  }
  const auto it = std::find_if(FRunning.begin(), FRunning.end(),
                               [&](const auto& running) { return running.get() == &child; });
  const std::unique_ptr<TChild> done = std::move(*it);
  FRunning.erase(it);
  if (!Cancelling()) FKillTimer.stop();
  Forget(update.sPort);
  emit Ended(&update);
  TellIfIdle();
}

void TStationEngine::OnKillTimer() {
  const auto now = TStationClock::now();
  for (const auto& child : FRunning) {
    if (child->cancelled && !child->bKilled && now - *child->cancelled >= kCancelGrace) {
      child->bKilled = true;
      child->Process().kill();
    }
  }
}

// Takes the ports that appeared; forgets those that went away after their update.
void TStationEngine::OnWatchChange() {
  if (!FWatch) return;
  const std::set<std::string> removed = FWatch->Ports().TakeRemoved();
  const std::set<std::string> present = FWatch->Ports().Scan();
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
    // Whoever was told of a start may have ended the watch.
    if (!FWatch) return;
    if (FPorts.count(port) > 0) continue;
    // A port whose update runs already (started by hand) is waited for all the same.
    FPorts[port] = TPortState{};
    Start(port);
  }
}

void TStationEngine::Record(TChild& child, const TRecordOutcome& outcome) {
  if (FSetup.sRecordPath.empty()) return;
  child.Record().Finish(outcome, TRecordClock::now());
  std::string error;
  if (!AppendRecordLine(FSetup.sRecordPath, child.Record().ToJsonLine(), error)) {
    emit RecordFailed(&child.Update(), error);
  }
}

// After an update's end in watch mode: a port that is still there waits until it goes away.
void TStationEngine::Forget(const std::string& port) {
  const auto it = FPorts.find(port);
  if (it == FPorts.end()) return;
  if (it->second.bGoneMeanwhile) {
    FPorts.erase(it);
  } else {
    it->second.bBusy = false;
  }
}

void TStationEngine::TellIfIdle() {
  if (!FRunning.empty() || FWatch || FbIdleDue) return;
  FbIdleDue = true;
  // From the event loop, so that whoever called (Start, CancelAll) has returned first.
  QTimer::singleShot(0, this, [this] {
    FbIdleDue = false;
    if (FRunning.empty() && !FWatch) emit Idle();
  });
}
