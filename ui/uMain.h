// The desktop program's main window: port choice, the buttons and the confirmation, the status, the
// progress and the docked Report window. The update itself (a worker per attempt, repeats, outcome,
// record) is the update controller's (uUpdateController); the window shows what it tells.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/uSysfsRoot.h"
#include "ui/uUpdateController.h"

namespace Ui {
class frmMain;
}
class TfrmInfo;
class TfrmProtocol;
class TfrmMessage;
class TPortWatcher;
class TQtNotificationSink;

// What the main window takes from its surroundings.
struct TMainOptions {
  // The command line; params[0] is the program itself.
  std::vector<std::string> params;
  // Root of the kernel's device tree, where the serial ports are looked up.
  std::string sSysfsRoot = SysfsRoot();
  // Folder of the device nodes, watched for serial ports that come or go.
  QString sDevDir = QStringLiteral("/dev");
};

class TfrmMain final : public QMainWindow {
  Q_OBJECT

 public:
  // FormCreate: title, mode and switches, button layout, size, port list, status, idle state.
  explicit TfrmMain(TMainOptions options);
  ~TfrmMain() override;

  // Gives the window its companions, created after it.
  void AttachForms(TfrmInfo& frmInfo, TfrmProtocol& frmProtocol, TfrmMessage& frmMessage);

  // Asks a Yes/No question (CR LF starts a second line) in a box captioned "Confirm".
  bool Confirm(const std::string& sQuestion);
  // Chooses an update file, starting in the folder `sInitialDir`; the default runs the open-file
  // dialog. An empty result = cancelled.
  using TFileChooser = std::function<QString(QWidget* parent, const QString& sInitialDir)>;
  void SetFileChooser(TFileChooser chooser);
  // The system's default sound; replaceable so that a beep can be observed.
  void SetBeep(std::function<void()> beep);

  // Clears the report, prepares the image choice (empty name: the embedded images, else the named
  // update file) and takes the port name. False, with the failure reported, when the file cannot
  // be read; then nothing is started.
  bool PrepareImage(const QString& sFileName);
  // Starts an update on the prepared port and image through the controller.
  void BeginUpdate();
  // Back to the idle state.
  void SetIdle();
  // Shows the text in the Information window over the lower part of this window.
  void ShowInfoMessage(const std::string& text);
  // Appends a time-stamped line to the Report window.
  void AddReport(const std::string& text);
  // Status bar text; its tooltip shows the same text in full.
  void SetStatus(const std::string& text);

  // Reaction to one notification of the worker.
  void OnNotification(int code, int value);
  // The serial ports may have changed: refresh the list; drop it down when it changed while this
  // program is active and idle.
  void OnDeviceChange();

  // True between the start of an update and the return to idle (also during a repeat pause).
  bool IsRunning() const { return FController.Running(); }
  // True from a worker's start until its final notification.
  bool IsWorkerAlive() const { return FController.WorkerAlive(); }
  // The port name handed to the next worker.
  const std::string& Port() const { return FPort; }
  // The status bar's text.
  QString StatusText() const;

  void btnProgClick();
  void btnFileClick();
  void btnCancelClick();
  void btnCloseClick();
  void menInfoFirmwareClick();
  void menInfoFileClick();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void SetApplicationTitle(const QString& title);
  void SetWaitCursor(bool bWait);
  // The window's part of StartUpdate, at every attempt right before its worker is created: the
  // report line, the running state, the "Read info only" choice.
  void AttemptStarts();
  // The update record could not be written: told on stderr, in the Report and the status bar.
  void TellRecordFailure(const std::string& sError);
  void DockReportWindow();
  QString PortText() const;
  // Asks for an update file; the dialog starts in the program's folder with no file chosen (the
  // program itself would otherwise be one Enter away from being loaded as an update file). Empty
  // when none was chosen.
  QString ChooseUpdateFile();

  std::unique_ptr<Ui::frmMain> ui;
  TMainOptions FOptions;
  QLabel* FStatusText = nullptr;  // the status bar's one panel, owned by the bar
  TQtNotificationSink* FSink;     // owned by this window
  TPortWatcher* FPortWatcher;     // owned by this window
  QTimer FRepeatTimer;            // the pause before a repeat after notification 13
  TfrmInfo* FfrmInfo = nullptr;
  TfrmProtocol* FfrmProtocol = nullptr;
  TfrmMessage* FfrmMessage = nullptr;
  TFileChooser FChooseFile;
  std::function<void()> FBeep;
  std::string FPort;
  std::optional<TUpdateFile> FImageFile;  // the update file of the prepared image, if any
  TUpdateController FController;
  bool FbClosePending = false;
  bool FbWaitCursor = false;
};

// The four windows of the program, created in the order main window, Overview, Report,
// Information. The main window is the first member, so it is destroyed last.
struct TForms {
  std::unique_ptr<TfrmMain> frmMain;
  std::unique_ptr<TfrmInfo> frmInfo;
  std::unique_ptr<TfrmProtocol> frmProtocol;
  std::unique_ptr<TfrmMessage> frmMessage;

  TForms();
  TForms(TForms&&) noexcept;
  TForms& operator=(TForms&&) noexcept;
  ~TForms();
};
TForms CreateForms(TMainOptions options);
