// The station window: the production station for the people of a line. One row per logger, the
// ports to choose, Start, Stop and Watch, the counters of the shift, the summary as CSV. It is a
// view of the station engine, which runs one travik-update child per logger.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/uStationEngine.h"
#include "stationgui/uStationWindowReport.h"
#include "stationgui/uStationWindowShift.h"

class QLineEdit;
class TStationForward;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableView;
class TPortWatcher;
class TStationTableModel;

struct TStationWindowSetup {
  // What every update gets; `ports` are the ports of the command line, chosen in the window.
  TStationSetup station;
  // The command line as given, before any job: a job opened in the window is applied to it, as
  // --job is.
  TStationOptions commandLine;
  // Folder of the device nodes, watched for serial ports that come or go.
  QString sDevDir = QStringLiteral("/dev");
};

class TStationWindow final : public QMainWindow {
  Q_OBJECT

 public:
  explicit TStationWindow(TStationWindowSetup setup);
  ~TStationWindow() override;

  // What the command line asked for: its ports updated and the watch on, at once with --yes, else
  // after the question.
  void StartFromCommandLine(bool bWatch);

  // Asks a Yes/No question (CR LF starts a second line) in a box captioned "Confirm".
  bool Confirm(const std::string& sQuestion);
  // Chooses a file for "File" (open) and "Save summary" (save); empty: cancelled. The defaults run
  // the file dialogs; tests replace them.
  using TFileChooser = std::function<QString(QWidget* parent)>;
  void SetFileChooser(TFileChooser chooser);
  void SetSummaryChooser(TFileChooser chooser);
  // Chooses a job for "Open job...": under the line PC's policy one of `jobs`, the names of its
  // folder's jobs; without it (`jobs` empty) any job file. Empty: cancelled. Tests replace it.
  using TJobChooser = std::function<QString(QWidget* parent, const QStringList& jobs)>;
  void SetJobChooser(TJobChooser chooser);
  // Opens a report's page in the desktop's browser; false when none opened it. Tests replace it.
  using TUrlOpener = std::function<bool(const QUrl& url)>;
  void SetUrlOpener(TUrlOpener opener);
  // The folder that the report pages are written into; default: the system's temporary folder.
  void SetReportFolder(const QString& sFolder);

  // Takes the name typed into "Other port" as a chosen port; a malformed serial server's name is
  // refused with its reason.
  void AddTypedPort();
  void btnStartClick();
  void btnStopClick();
  void btnWatchToggled(bool bOn);
  void btnFileClick();
  void btnBuiltInClick();
  void btnOpenJobClick();
  // Loads the job `sName` (a path; under the policy, a job of its folder) through the checks of
  // --job: refused in a box, the previous job and image kept, while updates run or when the job
  // or its image is refused.
  bool OpenJob(const QString& sName);
  void btnSaveClick();
  // Takes the URL typed into "Database" as the plant database the record is sent to, kept as the
  // user's setting Station/Forward for the next start; empty: none. A URL with a password is
  // refused with the reason. Under the line PC's policy Forward the database is the policy's.
  void btnForwardClick();
  // "Report": the page of the shift's updates or of the whole record file, made in a worker thread
  // and then opened in the browser. False when none was started: one is being made, or it failed
  // at once (told in a box).
  bool MakeReport(TReportScope scope);
  // The serial ports may have changed: the list shows those there now, with their choice kept.
  void OnDeviceChange();

  const TStationShift& Shift() const { return FShift; }
  // The ports chosen in the list, in its order.
  std::vector<std::string> ChosenPorts() const;
  // The updates that run or are about to start.
  int RunningCount() const;
  // The summary's CSV text.
  QString SummaryCsv() const;
  // The name of the job every update runs under; empty without a job.
  QString JobName() const;

 signals:
  // Nothing runs and no watch is on: a batch is over, or a Stop is complete.
  void Idle();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The columns follow the table's width.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWidgets();
  // Column widths for the type size and the ports shown.
  void FitColumns();
  // An error in a box with the window's type size.
  void TellError(const QString& text);
  // The engine that takes the next updates: one per image choice, the earlier ones kept for their
  // updates' rows.
  TStationEngine& Engine() { return *FEngines.back(); }
  void NewEngine();
  // Under the line PC's policy without a job: says in a box that one is needed, and true.
  bool JobMissing();
  // The question before updates of the built-in image; true when they may start; false, too, when
  // a job is missing.
  bool ConfirmUpdates();
  // The job fixes the loggers (its ports, ports_file or watch): the port list cannot be changed.
  bool JobFixesPorts() const;
  // Starts the updates of `ports` one per turn of the event loop: each start makes a process, and
  // dozens at once would hold the window for a noticeable time.
  void StartPorts(const std::vector<std::string>& ports);
  void StartNext();
  bool StartWatch();

  void OnStarted(const TStationUpdate* update);
  void OnObject(const TStationUpdate* update, const TJson& object);
  void OnEnded(const TStationUpdate* update);
  void OnIdle();
  void OnRecordFailed(const TStationUpdate* update, const std::string& reason);
  void OnReportMade(const TStationReportResult& result, const QString& sPagePath);

  // A port item of the list; a typed one stays when the detected ports change.
  QListWidgetItem* AddPortItem(const QString& sPort, bool bTyped, bool bChecked);
  // Follows the record into FSetup.station.sForward, or stops following when it is empty.
  void StartForward();
  // Buttons, counters and the note after any change of the station's state.
  void ShowState();
  void SetNote(const QString& text);

  TStationWindowSetup FSetup;
  TStationShift FShift;
  std::vector<std::unique_ptr<TStationEngine>> FEngines;
  TStationTableModel* FModel = nullptr;  // owned by this window
  TPortWatcher* FPortWatcher = nullptr;  // owned by this window
  TFileChooser FChooseFile;
  TFileChooser FChooseSummary;
  TJobChooser FChooseJob;
  TUrlOpener FOpenUrl;
  QString FsReportFolder;
  TStationReportMaker* FReportMaker = nullptr;  // owned by this window
  // The shift's start: the record lines of its updates start later.
  const QDateTime FStartedUtc = QDateTime::currentDateTimeUtc();

  QTableView* FTable = nullptr;
  QListWidget* FPorts = nullptr;
  QLineEdit* FTypedPort = nullptr;
  QLabel* FTypedPortError = nullptr;
  QPushButton* FStart = nullptr;
  QPushButton* FStop = nullptr;
  QPushButton* FWatch = nullptr;
  QPushButton* FFile = nullptr;
  QPushButton* FBuiltIn = nullptr;
  QPushButton* FOpenJob = nullptr;
  QPushButton* FAddPort = nullptr;
  QPushButton* FSave = nullptr;
  QPushButton* FReport = nullptr;
  QLabel* FJob = nullptr;  // the job's name, shown only under a job
  QLabel* FImage = nullptr;
  QLabel* FPassed = nullptr;
  QLabel* FFailed = nullptr;
  QLabel* FRunning = nullptr;
  QLabel* FNote = nullptr;
  QLineEdit* FForwardUrl = nullptr;
  QPushButton* FForwardSet = nullptr;
  QLabel* FForwardError = nullptr;
  std::unique_ptr<TStationForward> FForward;  // while the record is sent to a database
  QString FsRecordNote;  // the last record that could not be written, until the next start
  std::deque<std::string> FPending;  // ports whose update starts next
  QStringList FBusy;                 // ports of the batch whose update ran already
  QTimer FStartNext;

  bool FbClosePending = false;  // the operator closed while updates ran: closes once they ended
};
