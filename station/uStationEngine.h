// The station's engine: one travik-update child per logger, all at once or, in watch mode, each
// port as it appears. The terminal station and the station window drive it and show what it tells.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "job/uJob.h"
#include "link/uSysfsRoot.h"
#include "record/uJsonLine.h"
#include "record/uUpdateRecord.h"
#include "station/uStationOptions.h"
#include "station/uStationUpdate.h"
#include "ui/uLinePolicy.h"

class QProcess;

struct TStationSetup {
  TStationOptions options;
  std::string sUpdateProgram;  // path of travik-update
  std::string sSysfsRoot = SysfsRoot();
  std::vector<std::string> ports;  // the ports to update, unless watching
  std::string sRecordPath;         // the update record; empty: none
  // The plant database the record is sent to as well (--forward, or the policy's Forward); empty:
  // none.
  std::string sForward;
  // The production job every update runs under, its settings taken into `options`; each child
  // reads the job file again and checks the image it reads itself against it.
  std::optional<TJob> job;
  std::string sJobImageVersion;  // with a job: the version of the image it approves ("1.07")
  // The line PC's policy the set-up was made under: with a job folder, nothing runs without a job.
  TLinePolicy policy;
};

// travik-update beside the running program's executable (the station or its window);
// TRAVIK_UPDATE_PROGRAM names another. Needs the QCoreApplication.
std::string DefaultUpdateProgram();
// Whether `program` can be started as the update program.
bool CanRunUpdateProgram(const std::string& program);

// The arguments of the child that updates `sPort`, after the station asked the confirmation;
// the first is the program. Under a job the child gets the job file and its SHA-256 instead of the
// update file and the settings the job fixes.
std::vector<std::string> ChildArguments(const TStationSetup& setup, const std::string& sPort);

// One travik-update child per logger (QProcess), their objects taken into each logger's update,
// the record line of a child that ended without writing its own, the cancel of every child, and
// watch mode. Shows nothing; the terminal station and the station window are views of it.
class TStationEngine : public QObject {
  Q_OBJECT
 public:
  // `setup`: what every update gets (options: file, switches, max repeats, net margin, watch dir;
  // the update program, the record path, the sysfs root), as TStationSetup holds it.
  explicit TStationEngine(TStationSetup setup, QObject* parent = nullptr);
  // Cancels what still runs, waits for it a bounded time, kills and reaps the rest: never leaves a
  // child.
  ~TStationEngine() override;
  TStationEngine(const TStationEngine&) = delete;
  TStationEngine& operator=(const TStationEngine&) = delete;

  // Starts the update of `port` (a device path, a COM name, or rfc2217:// / socket://);
  // false (nothing started) while an update of that port runs.
  bool Start(const std::string& port);
  // Watch mode: every port that appears is updated; a port whose update ended is taken again only
  // after it went away. StopWatch ends the watch; running updates go on.
  void StartWatch();
  void StopWatch();
  bool Watching() const;
  // Watch mode: a port came or went, as a window learns it from the system (on Windows the
  // WM_DEVICECHANGE broadcast); the ports are looked at now instead of at the next periodic scan.
  void PortsChanged();
  // Cancels every running update: each ends with "Process cancelled!" (status 20) and writes its
  // record line; a child that has not ended 20 s later is killed (and recorded by the engine). The
  // watch ends too, so that no new update starts while the line is being stopped.
  void CancelAll();
  bool Cancelling() const;
  int RunningCount() const;
  // Every update so far in start order; the rows: the latest update of each port, in the order the
  // ports first appeared.
  std::vector<const TStationUpdate*> Updates() const;
  std::vector<const TStationUpdate*> Rows() const;

  const TStationSetup& Setup() const { return FSetup; }

 signals:
  void Started(const TStationUpdate* update);
  // One object of the update's child, after the update took it in.
  void Object(const TStationUpdate* update, const TJson& object);
  // The child ended (and was read to its end); the update holds its result.
  void Ended(const TStationUpdate* update);
  // Nothing runs and no watch is on: a batch is over, or the cancel is complete.
  void Idle();
  // The record line that the engine writes for a child that ended without its own could not be
  // written; `reason` says why. The update's result stays as it was.
  void RecordFailed(const TStationUpdate* update, const std::string& reason);

 private:
  class TChild;
  class TWatch;
  // Watch mode: a port whose update ended waits until it goes away before it is taken again.
  struct TPortState {
    bool bBusy = true;
    bool bGoneMeanwhile = false;
  };

#ifndef _WIN32
  static void SetUnixCommand(QProcess& process, const std::vector<std::string>& args);
#endif
  void Cancel(TChild& child);
  void OnOutput(TChild& child);
  void TakeLine(TChild& child, const QByteArray& line);
  void OnFinished(TChild& child);
  void OnKillTimer();
  void OnWatchChange();
  void Record(TChild& child, const TRecordOutcome& outcome);
  void Forget(const std::string& port);
  void TellIfIdle();

  TStationSetup FSetup;
  std::vector<std::unique_ptr<TStationUpdate>> FUpdates;  // every update, in order of start
  std::vector<std::unique_ptr<TChild>> FRunning;
  std::vector<std::string> FOrder;                       // ports in order of first appearance
  std::map<std::string, const TStationUpdate*> FLatest;  // the latest update of each port
  std::map<std::string, TPortState> FPorts;              // watch mode: the ports taken
  std::unique_ptr<TWatch> FWatch;
  QTimer FKillTimer;  // while cancelled children run: kills those past the grace
  bool FbIdleDue = false;
};
