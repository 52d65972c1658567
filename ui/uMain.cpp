#include "ui/uMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <cstdio>
#include <optional>

#include "firmware/uFWVersions.h"
#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uCommThread.h"
#include "link/uGlobals.h"
#include "ui/uDialogs.h"
#include "ui/uFileNames.h"
#include "ui/uImageDigest.h"
#include "ui/uInfo.h"
#include "ui/uMessage.h"
#include "ui/uNotificationTexts.h"
#include "ui/uPortList.h"
#include "ui/uPortWatcher.h"
#include "ui/uProtocol.h"
#include "ui/uQtNotificationSink.h"
#include "ui/uSettings.h"
#include "ui/uSwitches.h"
#include "ui_uMain.h"

namespace {
constexpr int kFontPixels = 14;
constexpr int kFileButtonGapPx = 8;
// Said while the program waits for a cancelled worker before it ends.
constexpr const char* kClosingText = "The program closes once the logger has stopped.";

// Error 10 with the reason why the port cannot be opened: on a line of its own in the Information
// window.
void AddPortProblem(TReaction& reaction, const std::string& sProblem) {
  if (reaction.sWindow) *reaction.sWindow += "\r\n" + sProblem;
  if (reaction.sStatus) *reaction.sStatus += " " + sProblem;
  if (reaction.sReport) *reaction.sReport += " " + sProblem;
}

}  // namespace

TfrmMain::TfrmMain(TMainOptions options)
    : ui(std::make_unique<Ui::frmMain>()),
      FOptions(std::move(options)),
      FSink(new TQtNotificationSink([this](int code, int value) { OnNotification(code, value); },
                                    this)),
      FPortWatcher(new TPortWatcher(FOptions.sDevDir, this)),
      FChooseFile([](QWidget* parent, const QString& sInitialDir) {
        return QFileDialog::getOpenFileName(parent, QString(), sInitialDir);
      }),
      FBeep([] { QApplication::beep(); }),
      FController({"travik-update-gui", RecordPathFromParams(FOptions.params), FOptions.sSysfsRoot,
                   std::nullopt, false, nullptr},
                  *FSink, [this](int) { AttemptStarts(); }) {
  ui->setupUi(this);
  FRepeatTimer.setSingleShot(true);
  FRepeatTimer.setInterval(kRepeatPauseMs);
  FRepeatTimer.setTimerType(Qt::PreciseTimer);
  connect(&FRepeatTimer, &QTimer::timeout, this, [this] { FController.Repeat(); });
  connect(ui->btnProg, &QPushButton::clicked, this, &TfrmMain::btnProgClick);
  connect(ui->btnFile, &QPushButton::clicked, this, &TfrmMain::btnFileClick);
  connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmMain::btnCancelClick);
  connect(ui->btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);
  connect(ui->menInfoFirmware, &QAction::triggered, this, &TfrmMain::menInfoFirmwareClick);
  connect(ui->menInfoFile, &QAction::triggered, this, &TfrmMain::menInfoFileClick);
  connect(FPortWatcher, &TPortWatcher::TtyNodesChanged, this, &TfrmMain::OnDeviceChange);
  FormCreate();
}

TfrmMain::~TfrmMain() {
  SetWaitCursor(false);
}

void TfrmMain::FormCreate() {
  setWindowTitle(FromCore(kAppTitle));
  // Single fixed border with system menu and minimize button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  QFont font(QStringLiteral("Microsoft Sans Serif"));
  font.setPixelSize(kFontPixels);
  setFont(font);

  // The status bar has one simple panel; a text too long for it can be read in the tooltip.
  FStatusText = new QLabel(ui->StatusBar1);  // owned by the status bar
  FStatusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ui->StatusBar1->addWidget(FStatusText, 1);

  const bool internal = IsInternalMode();
  ui->chkReadInfoOnly->setChecked(false);
  ui->chkReadInfoOnly->setVisible(internal);
  ReadSwitches(internal, FOptions.params);

  if (iFileMode == kFileModeFiles) {
    ui->menInfoFile->setVisible(true);
    ui->btnFile->setVisible(true);
    const int half = ui->btnClose->width() / 2;
    ui->btnFile->resize(half, ui->btnFile->height());
    ui->btnProg->resize(half, ui->btnProg->height());
    ui->btnFile->move(ui->btnProg->x() + ui->btnProg->width() + kFileButtonGapPx, ui->btnFile->y());
  } else {
    ui->menInfoFile->setVisible(false);
    ui->btnFile->setVisible(false);
    ui->btnProg->resize(ui->btnClose->width(), ui->btnProg->height());
  }

  // Client area = panel + status bar, as wide as designed; the menu bar sits above it. The panel
  // and the status bar have their designed heights as fixed sizes. Not resizable.
  const int clientHeight = ui->Panel1->minimumHeight() + ui->StatusBar1->minimumHeight();
  const int menuHeight = ui->MainMenu1->sizeHint().height();
  setFixedSize(width(), menuHeight + clientHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect place(QPoint(), size());
    place.moveCenter(screen->availableGeometry().center());
    move(place.topLeft());
  }

  for (const std::string& port : SerialPorts(FOptions.sSysfsRoot))
    ui->cbxPort->addItem(FromCore(port));
  if (ui->cbxPort->count() > 0) {
    ui->cbxPort->setCurrentIndex(0);
  } else {
    ui->cbxPort->setCurrentIndex(-1);
    ui->cbxPort->setEditText(QString());
  }

  SetStatus(bFormatAfterUpdate ? "F" : "");
  SetIdle();
}

void TfrmMain::AttachForms(TfrmInfo& frmInfo, TfrmProtocol& frmProtocol, TfrmMessage& frmMessage) {
  FfrmInfo = &frmInfo;
  FfrmProtocol = &frmProtocol;
  FfrmMessage = &frmMessage;
}

bool TfrmMain::Confirm(const std::string& sQuestion) {
  return ConfirmDialog(this, sQuestion);
}

void TfrmMain::SetFileChooser(TFileChooser chooser) {
  FChooseFile = std::move(chooser);
}

void TfrmMain::SetBeep(std::function<void()> beep) {
  FBeep = std::move(beep);
}

QString TfrmMain::PortText() const {
  return ui->cbxPort->currentText();
}

QString TfrmMain::StatusText() const {
  return FStatusText->text();
}

void TfrmMain::SetApplicationTitle(const QString& title) {
  setWindowTitle(title);
}

void TfrmMain::SetWaitCursor(bool bWait) {
  if (bWait == FbWaitCursor) return;
  FbWaitCursor = bWait;
  if (bWait) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

bool TfrmMain::PrepareImage(const QString& sFileName) {
  if (FfrmProtocol != nullptr) FfrmProtocol->Clear();
  // A chosen file that does not exist keeps its name, so that the reader says why it cannot open
  // it.
  const std::optional<std::string> sFile =
      sFileName.isEmpty()
          ? std::optional<std::string>()
          : FileNameBytes(sFileName).value_or(QFile::encodeName(sFileName).toStdString());
  std::string sReason;
  if (!LoadUpdateImage(sFile, FImageFile, sReason)) {
    const std::string text = FileUnreadableText(sReason);
    AddReport(text);
    SetStatus(text);
    ShowInfoMessage(text);
    return false;
  }
  // The port is a device path: in the file system's encoding.
  FPort = QFile::encodeName(PortText()).toStdString();
  return true;
}

void TfrmMain::BeginUpdate() {
  FController.Start(FPort, PortText().toStdString(), FImageFile);
}

void TfrmMain::AttemptStarts() {
  const std::string text = StartText(PortText().toStdString());
  AddReport(text);
  SetStatus(text);
  bReadInfoOnly = ui->chkReadInfoOnly->isChecked();
  ui->ProgressBar1->setValue(0);
  ui->btnProg->setEnabled(false);
  ui->btnClose->setVisible(false);
  ui->btnCancel->setVisible(true);
  ui->cbxPort->setEnabled(false);
  // Loading another update file while a worker reads the image store would pull it from under it.
  ui->btnFile->setEnabled(false);
  ui->menInfoFile->setEnabled(false);
  SetWaitCursor(true);
}

void TfrmMain::SetIdle() {
  ui->btnProg->setEnabled(true);
  ui->btnClose->setVisible(true);
  ui->btnCancel->setVisible(false);
  ui->cbxPort->setEnabled(true);
  ui->btnFile->setEnabled(true);
  ui->menInfoFile->setEnabled(true);
  SetWaitCursor(false);
  SetApplicationTitle(FromCore(kAppTitle));
}

void TfrmMain::ShowInfoMessage(const std::string& text) {
  if (FfrmMessage == nullptr) return;
  const QRect frame = frameGeometry();
  FfrmMessage->showMsg(FromCore(text), frame.x(), frame.y(), frame.width(), frame.height());
}

void TfrmMain::AddReport(const std::string& text) {
  if (FfrmProtocol != nullptr) FfrmProtocol->Add(text);
}

void TfrmMain::SetStatus(const std::string& text) {
  FStatusText->setText(FromCore(text));
  FStatusText->setToolTip(FromCore(text));
}

void TfrmMain::OnNotification(int code, int value) {
  const TUpdateStep step = FController.OnNotification(code, value);
  TReaction reaction = step.reaction;
  if (!reaction.bHandled) return;
  if (step.outcome && step.outcome->sCause) AddPortProblem(reaction, *step.outcome->sCause);
  if (FbClosePending) {
    // The operator is closing the program: the worker has now ended, so the program may end too.
    if (reaction.bFinal) {
      if (step.sRecordError) TellRecordFailure(*step.sRecordError);
      SetIdle();
      close();
    }
    return;
  }

  if (reaction.iProgress >= 0) ui->ProgressBar1->setValue(reaction.iProgress);
  if (reaction.bTitleFromProgress) {
    SetApplicationTitle(QStringLiteral("%1%").arg(ui->ProgressBar1->value()));
  }
  if (reaction.bSetIdle) SetIdle();
  if (reaction.bBeep) FBeep();
  if (reaction.bStatusFirst && reaction.sStatus) SetStatus(*reaction.sStatus);
  if (reaction.sReport) AddReport(*reaction.sReport);
  if (!reaction.bStatusFirst && reaction.sStatus) SetStatus(*reaction.sStatus);
  // The line is on the disk before the Information window waits for the operator.
  if (step.sRecordError) TellRecordFailure(*step.sRecordError);
  if (reaction.sWindow) ShowInfoMessage(*reaction.sWindow);

  switch (step.restart) {
    case TRestart::kNone:
      break;
    case TRestart::kAfterPause:
      // The window stays in its running state during the pause and "Cancel" stays available.
      FRepeatTimer.start();
      break;
    case TRestart::kAtOnce:
      FController.Repeat();
      break;
  }
}

void TfrmMain::TellRecordFailure(const std::string& sError) {
  const std::string text = "Update record not written: " + sError;
  std::fprintf(stderr, "travik-update-gui: %s\n", text.c_str());
  AddReport(text);
  SetStatus(text);
}

void TfrmMain::OnDeviceChange() {
  QStringList items;
  for (const std::string& port : SerialPorts(FOptions.sSysfsRoot)) items << FromCore(port);
  QStringList current;
  for (int i = 0; i < ui->cbxPort->count(); ++i) current << ui->cbxPort->itemText(i);
  if (items == current) return;

  // The edit text, the port chosen or typed before, stays as it was; nothing is selected anew.
  const QString text = ui->cbxPort->currentText();
  {
    const QSignalBlocker blocker(ui->cbxPort);
    ui->cbxPort->clear();
    ui->cbxPort->addItems(items);
    ui->cbxPort->setCurrentIndex(-1);
    ui->cbxPort->setEditText(text);
  }
  if (QApplication::activeWindow() != nullptr && ui->cbxPort->isEnabled()) {
    ui->cbxPort->hidePopup();
    ui->cbxPort->update();
    ui->cbxPort->showPopup();
  }
}

QString TfrmMain::ChooseUpdateFile() {
  return FChooseFile(this, QCoreApplication::applicationDirPath());
}

void TfrmMain::btnProgClick() {
  if (const std::optional<std::string> prompt = UpdatePrompt(); prompt && !Confirm(*prompt)) {
    return;
  }
  if (PrepareImage(QString())) BeginUpdate();
}

void TfrmMain::btnFileClick() {
  const QString sFileName = ChooseUpdateFile();
  if (sFileName.isEmpty()) return;
  if (PrepareImage(sFileName)) BeginUpdate();
}

void TfrmMain::btnCancelClick() {
  FController.Cancel();
}

void TfrmMain::btnCloseClick() {
  close();
}

void TfrmMain::menInfoFirmwareClick() {
  if (FfrmInfo == nullptr) return;
  const QRect frame = frameGeometry();
  FfrmInfo->Execute(frame.x(), frame.y(), frame.height());
}

void TfrmMain::menInfoFileClick() {
  const std::optional<std::string> sFile = FileNameBytes(ChooseUpdateFile());
  if (!sFile) return;
  // The same words as "File" gives for the same file.
  if (std::string sReason; !LoadFileHeader(*sFile, sReason)) {
    QMessageBox::critical(this, FromCore(kAppTitle), FromCore(FileUnreadableText(sReason)));
    return;
  }
  menInfoFirmwareClick();
}

// The Report belongs to the main window: it is minimised and restored with it, whether or not the
// window manager does so for an owned window itself.
void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !FfrmProtocol || !FfrmProtocol->isVisible()) {
    return;
  }
  if (isMinimized() && !FfrmProtocol->isMinimized()) {
    FfrmProtocol->showMinimized();
  } else if (!isMinimized() && FfrmProtocol->isMinimized()) {
    FfrmProtocol->showNormal();
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (FbClosePending) {
    // Waiting for the worker to end; its final notification closes the window. A close asked for
    // meanwhile gets the same answer.
    if (IsWorkerAlive()) {
      SetStatus(kClosingText);
      event->ignore();
      return;
    }
    event->accept();
    return;
  }
  if (IsRunning()) {
    if (!Confirm(kPromptClose)) {
      event->ignore();
      return;
    }
    FRepeatTimer.stop();
    std::optional<std::string> recordError;
    const bool bWait = FController.Close(recordError);
    if (recordError) TellRecordFailure(*recordError);
    if (bWait) {
      // Let the worker stop at its next try and close on its final notification.
      FbClosePending = true;
      SetStatus(kClosingText);
      event->ignore();
      return;
    }
    SetIdle();
  }
  event->accept();
}

void TfrmMain::DockReportWindow() {
  if (FfrmProtocol != nullptr) FfrmProtocol->DockBelow(*this);
}

void TfrmMain::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  DockReportWindow();
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The window frame is known only once the window is on the screen; the Report window was placed
  // before, against the bare window.
  DockReportWindow();
  QTimer::singleShot(0, this, &TfrmMain::DockReportWindow);
}

TForms::TForms() = default;
TForms::TForms(TForms&&) noexcept = default;
TForms& TForms::operator=(TForms&&) noexcept = default;
TForms::~TForms() = default;

TForms CreateForms(TMainOptions options) {
  TForms forms;
  forms.frmMain = std::make_unique<TfrmMain>(std::move(options));
  // The secondary windows belong to the main window (destroyed before it, see TForms); its native
  // window must exist before theirs, so that the window system knows them as its own.
  forms.frmMain->winId();
  forms.frmInfo = std::make_unique<TfrmInfo>(forms.frmMain.get());
  forms.frmProtocol = std::make_unique<TfrmProtocol>(*forms.frmMain);
  forms.frmMessage = std::make_unique<TfrmMessage>(forms.frmMain.get());
  forms.frmMain->AttachForms(*forms.frmInfo, *forms.frmProtocol, *forms.frmMessage);
  return forms;
}
