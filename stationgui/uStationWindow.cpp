#include "stationgui/uStationWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTemporaryFile>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "link/uPortName.h"
#include "record/uUsbIdentity.h"
#include "station/uStationForward.h"
#include "station/uStationSetup.h"
#include "stationgui/uStationWindowModel.h"
#include "ui/uDialogs.h"
#include "ui/uFileNames.h"
#include "ui/uLinePolicy.h"
#include "ui/uNotificationTexts.h"
#include "ui/uPortList.h"
#include "ui/uPortWatcher.h"
#include "ui/uSettings.h"
#include "ui/uSwitches.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kWindowTitle = "Travik Station";
// Type sizes for reading from arm's length.
constexpr int kFontPixels = 18;
constexpr int kCounterFontPixels = 28;
constexpr int kButtonHeightPx = 48;
constexpr int kRowHeightPx = 40;
constexpr int kPortListHeightPx = 120;
constexpr int kSidePanelWidthPx = 440;
// The digits of the job's SHA-256 that the window shows: enough to tell two images apart at a
// glance, as `git log --oneline` shows a commit.
constexpr std::size_t kJobDigestShownDigits = 12;
// Room around a column's text; the progress column's bar is as wide as this.
constexpr int kCellPaddingPx = 16;
constexpr int kProgressWidthPx = 120;
constexpr int kDefaultWidthPx = 1000;
constexpr int kDefaultHeightPx = 700;
// The item data that marks a port typed by the operator, kept when the detected ports change.
constexpr int kTypedRole = Qt::UserRole;

// The user's setting of the plant database the window sends the record to (in the user's settings
// beside "intern": HKEY_CURRENT_USER\Software\Belvanta\Orv on Windows, ~/.config/Belvanta/Orv.conf
// elsewhere).
constexpr const char* kForwardSetting = "Station/Forward";

QSettings UserSettings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation,
                   kSettingsApplication);
}

// A port's or a file's name as the system takes it: in the file system's encoding.
std::string NameBytes(const QString& sName) {
  return QFile::encodeName(sName).toStdString();
}

QString NameText(const std::string& sName) {
  return QFile::decodeName(QByteArray::fromStdString(sName));
}

QLabel* CounterLabel(const char* colour, QWidget* parent) {
  auto* label = new QLabel(parent);  // owned by parent
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 6px; "
                                      "padding: 4px 14px; font-size: %2px; font-weight: bold; }")
                           .arg(QString::fromLatin1(colour))
                           .arg(kCounterFontPixels));
  return label;
}

QPushButton* Button(const char* text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);  // owned by parent
  button->setObjectName(QString::fromLatin1(name));
  button->setMinimumHeight(kButtonHeightPx);
  button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + kCellPaddingPx);
  return button;
}

}  // namespace

TStationWindow::TStationWindow(TStationWindowSetup setup)
    : FSetup(std::move(setup)),
      FChooseFile([](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Update file"));
      }),
      FChooseSummary([](QWidget* parent) {
        const QString name =
            QStringLiteral("station-%1.csv")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmm")));
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save summary"),
                                            QDir::home().filePath(name),
                                            QStringLiteral("CSV files (*.csv)"));
      }),
      FChooseJob([](QWidget* parent, const QStringList& jobs) {
        if (jobs.isEmpty()) {
          return QFileDialog::getOpenFileName(parent, QStringLiteral("Open job"), QString(),
                                              QStringLiteral("Jobs (*.toml)"));
        }
        bool chosen = false;
        const QString job = QInputDialog::getItem(parent, QStringLiteral("Open job"),
                                                  QStringLiteral("Job"), jobs, 0, false, &chosen);
        return chosen ? job : QString();
      }),
      FOpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      FsReportFolder(QDir::tempPath()) {
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  QFont font = this->font();
  font.setPixelSize(kFontPixels);
  setFont(font);
  // The same rules as the desktop program: the internal mode and the switches decide whether an
  // update file may be chosen and which question is asked.
  ReadSwitches(IsInternalMode(), FSetup.station.options.params);
  NewEngine();
  BuildWidgets();
  FStartNext.setSingleShot(true);
  FStartNext.setInterval(0);
  connect(&FStartNext, &QTimer::timeout, this, &TStationWindow::StartNext);
  FPortWatcher = new TPortWatcher(FSetup.sDevDir, this);
  connect(FPortWatcher, &TPortWatcher::TtyNodesChanged, this, [this] {
    OnDeviceChange();
    // A watch takes a logger as soon as the system says it came, not at its next scan.
    for (const auto& engine : FEngines) engine->PortsChanged();
  });
  OnDeviceChange();
  for (const std::string& port : FSetup.station.ports) AddPortItem(NameText(port), true, true);
  // The database of the command line or the policy, else the one the user set last time.
  if (FSetup.station.sForward.empty() && !FSetup.station.policy.sForward &&
      !FSetup.station.options.bNoRecord) {
    const std::string url = UserSettings().value(kForwardSetting).toString().toStdString();
    if (const std::string problem = url.empty() ? "" : ForwardUrlProblem(url); !problem.empty()) {
      FForwardError->setText(QStringLiteral("Setting %1 not used: %2")
                                 .arg(QString::fromLatin1(kForwardSetting), FromCore(problem)));
    } else {
      FSetup.station.sForward = url;
      FSetup.commandLine.sForward = url.empty() ? std::nullopt : std::optional(url);
    }
  }
  FForwardUrl->setText(FromCore(FSetup.station.sForward));
  StartForward();
  resize(kDefaultWidthPx, kDefaultHeightPx);
  ShowState();
}

TStationWindow::~TStationWindow() {
  // The rows show updates that the engines own: the table lets go of them first, and the engines
  // tell this window nothing more while they end what still runs.
  FTable->setModel(nullptr);
  if (FForward) FForward->disconnect(this);
  for (const auto& engine : FEngines) engine->disconnect(this);
  FEngines.clear();
}

void TStationWindow::BuildWidgets() {
  auto* central = new QWidget(this);  // owned by this window
  setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);  // owned by central

  auto* bar = new QHBoxLayout();  // owned by layout
  layout->addLayout(bar);
  FStart = Button("Start", "btnStart", central);
  FStop = Button("Stop", "btnStop", central);
  FWatch = Button("Watch", "btnWatch", central);
  FWatch->setCheckable(true);
  // Station mode on is seen from a distance.
  FWatch->setStyleSheet(
      QStringLiteral("QPushButton:checked { background: #1565c0; color: white; "
                     "border: 1px solid #0d47a1; border-radius: 3px; }"));
  FSave = Button("Save summary", "btnSave", central);
  for (QPushButton* button : {FStart, FStop, FWatch, FSave}) bar->addWidget(button);
  // Beside the summary: the production report, of the shift or of the whole record.
  FReport = Button("Report", "btnReport", central);
  auto* reportMenu = new QMenu(FReport);  // owned by the button
  reportMenu
      ->addAction(QStringLiteral("This shift's updates"), this,
                  [this] { MakeReport(TReportScope::kShift); })
      ->setObjectName(QStringLiteral("actReportShift"));
  reportMenu
      ->addAction(QStringLiteral("The whole record"), this,
                  [this] { MakeReport(TReportScope::kWholeRecord); })
      ->setObjectName(QStringLiteral("actReportAll"));
  FReport->setMenu(reportMenu);
  // The menu is read from as far as the window, and the button's arrow needs its room.
  reportMenu->setFont(font());
  FReport->setMinimumWidth(
      FReport->minimumWidth() +
      FReport->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, FReport));
  bar->addWidget(FReport);
  FReportMaker = new TStationReportMaker(this);  // owned by this window
  connect(FReportMaker, &TStationReportMaker::Made, this, &TStationWindow::OnReportMade);
  bar->addStretch(1);
  FPassed = CounterLabel("#2e7d32", central);
  FFailed = CounterLabel("#c62828", central);
  FRunning = CounterLabel("#1565c0", central);
  for (QLabel* counter : {FPassed, FFailed, FRunning}) bar->addWidget(counter);

  FModel = new TStationTableModel(FShift, this);  // owned by this window
  FTable = new QTableView(central);               // owned by central
  FTable->setObjectName(QStringLiteral("tblUpdates"));
  FTable->setModel(FModel);
  // Delegates owned by the table.
  FTable->setItemDelegateForColumn(TStationTableModel::kPort, new TPortDelegate(FTable));
  FTable->setItemDelegateForColumn(TStationTableModel::kProgress, new TProgressDelegate(FTable));
  FTable->setItemDelegateForColumn(TStationTableModel::kResult, new TResultDelegate(FTable));
  FTable->setSelectionMode(QAbstractItemView::NoSelection);
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->setFocusPolicy(Qt::NoFocus);
  // A long error text takes the lines it needs.
  FTable->setWordWrap(true);
  FTable->verticalHeader()->setDefaultSectionSize(kRowHeightPx);
  QFont headerFont = font();
  headerFont.setBold(true);
  FTable->horizontalHeader()->setFont(headerFont);
  FTable->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(FTable, 1);
  FTable->viewport()->installEventFilter(this);

  auto* ports = new QHBoxLayout();  // owned by layout
  layout->addLayout(ports);
  auto* portsLabel = new QLabel(QStringLiteral("Ports"), central);  // owned by central
  portsLabel->setAlignment(Qt::AlignTop);
  ports->addWidget(portsLabel);
  // The ports flow in rows from left to right, so that dozens fit beside the table's width.
  FPorts = new QListWidget(central);  // owned by central
  FPorts->setObjectName(QStringLiteral("lstPorts"));
  FPorts->setFlow(QListView::LeftToRight);
  FPorts->setWrapping(true);
  FPorts->setResizeMode(QListView::Adjust);
  FPorts->setSpacing(4);
  FPorts->setFixedHeight(kPortListHeightPx);
  ports->addWidget(FPorts, 1);

  // Beside the ports: another port by its name, and the image the updates program.
  auto* side = new QWidget(central);  // owned by central
  side->setFixedWidth(kSidePanelWidthPx);
  ports->addWidget(side);
  auto* sideLayout = new QVBoxLayout(side);  // owned by side
  sideLayout->setContentsMargins(0, 0, 0, 0);
  auto* typedRow = new QHBoxLayout();  // owned by sideLayout
  sideLayout->addLayout(typedRow);
  FTypedPort = new QLineEdit(side);  // owned by side
  FTypedPort->setObjectName(QStringLiteral("edtPort"));
  FTypedPort->setPlaceholderText(QStringLiteral("Other port, rfc2217://HOST:PORT"));
  typedRow->addWidget(FTypedPort, 1);
  FAddPort = Button("Add", "btnAdd", side);
  typedRow->addWidget(FAddPort);
  FTypedPortError = new QLabel(side);  // owned by side
  FTypedPortError->setObjectName(QStringLiteral("lblPortError"));
  FTypedPortError->setStyleSheet(QStringLiteral("QLabel { color: #c62828; }"));
  FTypedPortError->setWordWrap(true);
  sideLayout->addWidget(FTypedPortError);
  FJob = new QLabel(side);  // owned by side
  FJob->setObjectName(QStringLiteral("lblJob"));
  FJob->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
  FJob->setVisible(FSetup.station.job.has_value());
  sideLayout->addWidget(FJob);
  FImage = new QLabel(side);  // owned by side
  FImage->setObjectName(QStringLiteral("lblImage"));
  sideLayout->addWidget(FImage);
  auto* imageRow = new QHBoxLayout();  // owned by sideLayout
  sideLayout->addLayout(imageRow);
  FFile = Button("File", "btnFile", side);
  FBuiltIn = Button("Built-in image", "btnBuiltIn", side);
  FOpenJob = Button("Open job...", "btnOpenJob", side);
  FOpenJob->setText(QStringLiteral("Open job\u2026"));
  imageRow->addWidget(FOpenJob);
  imageRow->addWidget(FFile);
  imageRow->addWidget(FBuiltIn);
  imageRow->addStretch(1);
  // The update file is offered only where the desktop program offers it: internal mode, f:+; and
  // never under a job, which fixes the image.
  FFile->setVisible(iFileMode == kFileModeFiles && !FSetup.station.job);
  // The plant database the record is sent to as well.
  auto* forwardRow = new QHBoxLayout();  // owned by sideLayout
  sideLayout->addLayout(forwardRow);
  forwardRow->addWidget(new QLabel(QStringLiteral("Database"), side));  // owned by side
  FForwardUrl = new QLineEdit(side);                                    // owned by side
  FForwardUrl->setObjectName(QStringLiteral("edtForward"));
  FForwardUrl->setPlaceholderText(QStringLiteral("postgresql://recorder@db.plant/travik"));
  forwardRow->addWidget(FForwardUrl, 1);
  FForwardSet = Button("Set", "btnForward", side);
  forwardRow->addWidget(FForwardSet);
  FForwardError = new QLabel(side);  // owned by side
  FForwardError->setObjectName(QStringLiteral("lblForwardError"));
  FForwardError->setStyleSheet(QStringLiteral("QLabel { color: #c62828; }"));
  FForwardError->setWordWrap(true);
  sideLayout->addWidget(FForwardError);
  if (const std::optional<std::string>& policy = FSetup.station.policy.sForward) {
    FForwardUrl->setText(FromCore(*policy));
    FForwardUrl->setToolTip(FromCore("Set by " + LinePolicyText(FSetup.station.policy, "Forward")));
    FForwardUrl->setEnabled(false);
    FForwardSet->setEnabled(false);
  }
  sideLayout->addStretch(1);

  FNote = new QLabel(statusBar());  // owned by the status bar
  FNote->setObjectName(QStringLiteral("lblNote"));
  statusBar()->addWidget(FNote, 1);

  connect(FStart, &QPushButton::clicked, this, &TStationWindow::btnStartClick);
  connect(FStop, &QPushButton::clicked, this, &TStationWindow::btnStopClick);
  connect(FWatch, &QPushButton::clicked, this, &TStationWindow::btnWatchToggled);
  connect(FFile, &QPushButton::clicked, this, &TStationWindow::btnFileClick);
  connect(FBuiltIn, &QPushButton::clicked, this, &TStationWindow::btnBuiltInClick);
  connect(FSave, &QPushButton::clicked, this, &TStationWindow::btnSaveClick);
  connect(FOpenJob, &QPushButton::clicked, this, &TStationWindow::btnOpenJobClick);
  connect(FAddPort, &QPushButton::clicked, this, &TStationWindow::AddTypedPort);
  connect(FTypedPort, &QLineEdit::returnPressed, this, &TStationWindow::AddTypedPort);
  connect(FForwardSet, &QPushButton::clicked, this, &TStationWindow::btnForwardClick);
  connect(FForwardUrl, &QLineEdit::returnPressed, this, &TStationWindow::btnForwardClick);
  FitColumns();
}

void TStationWindow::FitColumns() {
  // Each column as wide as its title and the longest text it shows. The result takes the rest, at
  // least enough for the text of the most common failure on a line of its own (a longer text
  // wraps); a port too long for what is left is cut at its start (the tooltip shows it whole).
  QHeaderView* header = FTable->horizontalHeader();
  const QFontMetrics titles(header->font());
  const QFontMetrics cells(FTable->font());
  const auto width = [&](int column, const QStringList& texts) {
    int fitted = titles.horizontalAdvance(
        FModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    for (const QString& text : texts) fitted = std::max(fitted, cells.horizontalAdvance(text));
    return fitted + kCellPaddingPx;
  };
  const std::vector<std::pair<int, int>> fixed = {
      {TStationTableModel::kSerial, width(TStationTableModel::kSerial, {"A10K7Q2XA"})},
      {TStationTableModel::kPhase,
       width(TStationTableModel::kPhase,
             {PhaseWord(TShiftPhase::kRestartCheck), PhaseWord(TShiftPhase::kIdentifying)})},
      {TStationTableModel::kProgress, kProgressWidthPx},
      {TStationTableModel::kTimeLeft, width(TStationTableModel::kTimeLeft, {"00:00"})},
      {TStationTableModel::kRepeats, width(TStationTableModel::kRepeats, {"00"})}};
  int taken = 0;
  for (const auto& [column, pixels] : fixed) {
    header->resizeSection(column, pixels);
    taken += pixels;
  }
  QFont bold = FTable->font();
  bold.setBold(true);
  const int result =
      QFontMetrics(bold).horizontalAdvance(QStringLiteral("Process cancelled!")) + kCellPaddingPx;
  QStringList ports = {QStringLiteral("/dev/ttyUSB10")};
  for (int row = 0; row < FShift.RowCount(); ++row) {
    ports
        << FModel->data(FModel->index(row, TStationTableModel::kPort), Qt::DisplayRole).toString();
  }
  const int title = width(TStationTableModel::kPort, {});
  const int room = std::max(title, FTable->viewport()->width() - taken - result);
  header->resizeSection(TStationTableModel::kPort,
                        std::min(width(TStationTableModel::kPort, ports), room));
}

bool TStationWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FTable->viewport() && event->type() == QEvent::Resize) FitColumns();
  return QMainWindow::eventFilter(watched, event);
}

void TStationWindow::NewEngine() {
  // An engine that has run nothing yet is simply replaced.
  if (!FEngines.empty() && Engine().Updates().empty()) FEngines.pop_back();
  FEngines.push_back(std::make_unique<TStationEngine>(FSetup.station));
  TStationEngine* engine = FEngines.back().get();
  connect(engine, &TStationEngine::Started, this, &TStationWindow::OnStarted);
  connect(engine, &TStationEngine::Object, this, &TStationWindow::OnObject);
  connect(engine, &TStationEngine::Ended, this, &TStationWindow::OnEnded);
  connect(engine, &TStationEngine::Idle, this, &TStationWindow::OnIdle);
  connect(engine, &TStationEngine::RecordFailed, this, &TStationWindow::OnRecordFailed);
}

void TStationWindow::StartFromCommandLine(bool bWatch) {
  const std::vector<std::string> ports = FSetup.station.ports;
  if (ports.empty() && !bWatch) return;
  if (JobMissing()) return;
  if (!FSetup.station.options.bYes && !ConfirmUpdates()) return;
  StartPorts(ports);
  if (bWatch) Engine().StartWatch();
  ShowState();
}

bool TStationWindow::Confirm(const std::string& sQuestion) {
  return ConfirmDialog(this, sQuestion, font());
}

void TStationWindow::TellError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kWindowTitle), text, QMessageBox::Ok,
                  this);
  box.setFont(font());
  box.exec();
}

void TStationWindow::SetFileChooser(TFileChooser chooser) {
  FChooseFile = std::move(chooser);
}

void TStationWindow::SetSummaryChooser(TFileChooser chooser) {
  FChooseSummary = std::move(chooser);
}

void TStationWindow::SetJobChooser(TJobChooser chooser) {
  FChooseJob = std::move(chooser);
}

void TStationWindow::SetUrlOpener(TUrlOpener opener) {
  FOpenUrl = std::move(opener);
}

void TStationWindow::SetReportFolder(const QString& sFolder) {
  FsReportFolder = sFolder;
}

bool TStationWindow::JobFixesPorts() const {
  const std::optional<TJob>& job = FSetup.station.job;
  return job && (!job->ports.empty() || job->sPortsFile || job->bWatch);
}

bool TStationWindow::JobMissing() {
  const TLinePolicy& policy = FSetup.station.policy;
  if (!policy.sJobFolder || FSetup.station.job) return false;
  TellError(QStringLiteral("Open a job first: under %1 only the jobs of %2 run, the built-in "
                           "image too.")
                .arg(FromCore(LinePolicyText(policy)), NameText(*policy.sJobFolder)));
  return true;
}

bool TStationWindow::ConfirmUpdates() {
  if (JobMissing()) return false;
  // As in the desktop program: an update file asks nothing, the built-in image asks the mode's
  // question; once for the whole batch or watch.
  if (FSetup.station.options.sFile) return true;
  const std::optional<std::string> question = UpdatePrompt();
  return !question || Confirm(*question);
}

void TStationWindow::StartPorts(const std::vector<std::string>& ports) {
  FsRecordNote.clear();
  FPending.insert(FPending.end(), ports.begin(), ports.end());
  FStartNext.start();
  ShowState();
}

void TStationWindow::StartNext() {
  if (FPending.empty()) return;
  const std::string port = FPending.front();
  FPending.pop_front();
  if (!FPending.empty()) FStartNext.start();
  if (!Engine().Start(port)) FBusy << NameText(port);
  if (!FPending.empty()) return;
  ShowState();
  if (!FBusy.isEmpty()) {
    SetNote(QStringLiteral("Still running, not started again: ") + FBusy.join(", "));
    FBusy.clear();
  }
}

void TStationWindow::AddTypedPort() {
  const QString text = FTypedPort->text().trimmed();
  if (text.isEmpty()) return;
  const std::string name = NameBytes(text);
  if (std::string reason; IsNetPortName(name) && !ParseNetPortName(name, reason)) {
    FTypedPortError->setText(FromCore(reason));
    return;
  }
  FTypedPortError->clear();
  FTypedPort->clear();
  AddPortItem(text, true, true);
}

void TStationWindow::btnStartClick() {
  const std::vector<std::string> ports = JobFixesPorts() ? FSetup.station.ports : ChosenPorts();
  if (ports.empty()) {
    SetNote(QStringLiteral("Choose the ports to update."));
    return;
  }
  if (!ConfirmUpdates()) return;
  StartPorts(ports);
}

void TStationWindow::btnStopClick() {
  FPending.clear();
  for (const auto& engine : FEngines) engine->CancelAll();
  ShowState();
}

void TStationWindow::btnWatchToggled(bool bOn) {
  if (bOn) {
    if (ConfirmUpdates()) {
      FsRecordNote.clear();
      Engine().StartWatch();
    }
  } else {
    Engine().StopWatch();
  }
  ShowState();
}

void TStationWindow::btnFileClick() {
  // A job fixes the image.
  if (FSetup.station.job) return;
  const QString chosen = FChooseFile(this);
  if (chosen.isEmpty()) return;
  // A chosen file that does not exist keeps its name, so that the reader says why it cannot open
  // it.
  const std::string file = FileNameBytes(chosen).value_or(NameBytes(chosen));
  // Checked once here: every update would refuse it, each a failed update of its logger.
  if (std::string reason; !LoadFileImage(file, &reason)) {
    TellError(FromCore(FileUnreadableText(reason)));
    return;
  }
  FSetup.station.options.sFile = file;
  NewEngine();
  ShowState();
}

void TStationWindow::btnBuiltInClick() {
  if (FSetup.station.job) return;
  FSetup.station.options.sFile.reset();
  NewEngine();
  ShowState();
}

void TStationWindow::btnOpenJobClick() {
  QStringList jobs;
  const TLinePolicy& policy = FSetup.station.policy;
  if (policy.sJobFolder) {
    for (const std::string& name : LinePolicyJobNames(policy)) jobs << NameText(name);
    if (jobs.isEmpty()) {
      TellError(QStringLiteral("No job in %1, the job folder of %2.")
                    .arg(NameText(*policy.sJobFolder), FromCore(LinePolicyText(policy))));
      return;
    }
  }
  const QString chosen = FChooseJob(this, jobs);
  if (!chosen.isEmpty()) OpenJob(chosen);
}

bool TStationWindow::OpenJob(const QString& sName) {
  // The job fixes the image and the settings of every update: none may change under a running one.
  if (RunningCount() > 0 || Engine().Watching()) {
    TellError(QStringLiteral("A job cannot be opened while updates run or the watch is on."));
    return false;
  }
  TStationOptions options = FSetup.commandLine;
  options.sJob = NameBytes(sName);
  // The loggers are chosen in the window; those of the job are taken as --job takes them.
  options.mode = TStationMode::kPorts;
  options.ports.clear();
  options.sLoggersOption.clear();
  options.sWatchDir.clear();
  TStationSetupResult made = MakeStationSetup(options, true);
  if (!made.setup) {
    TellError(FromCore(made.sError));
    return false;
  }
  // The window's update program, device tree and watched folder stay what they were.
  made.setup->sUpdateProgram = FSetup.station.sUpdateProgram;
  made.setup->sSysfsRoot = FSetup.station.sSysfsRoot;
  made.setup->options.sWatchDir = FSetup.commandLine.sWatchDir;
  FSetup.station = std::move(*made.setup);
  StartForward();
  NewEngine();
  for (const std::string& port : FSetup.station.ports) AddPortItem(NameText(port), true, true);
  ShowState();
  SetNote(QStringLiteral("Job opened: ") + JobName());
  return true;
}

void TStationWindow::btnSaveClick() {
  const QString path = FChooseSummary(this);
  if (path.isEmpty()) return;
  QSaveFile file(path);
  bool saved = file.open(QIODevice::WriteOnly);
  if (saved) {
    QTextStream out(&file);
    FShift.WriteCsv(out, JobName());
    out.flush();
    saved = out.status() == QTextStream::Ok && file.commit();
  }
  if (!saved) {
    TellError(QStringLiteral("The summary was not saved: %1: %2")
                  .arg(QDir::toNativeSeparators(path), file.errorString()));
    return;
  }
  SetNote(QStringLiteral("Summary saved: ") + QDir::toNativeSeparators(path));
}

void TStationWindow::btnForwardClick() {
  if (FSetup.station.policy.sForward) return;
  const std::string url = FForwardUrl->text().trimmed().toStdString();
  // The URL is never shown back in a message: it might hold a password.
  std::string problem = url.empty() ? "" : ForwardUrlProblem(url);
  if (problem.empty() && !url.empty() && FSetup.station.sRecordPath.empty()) {
    problem = "the window runs with --no-record: there is no record to send";
  }
  if (!problem.empty()) {
    FForwardError->setText(FromCore(problem));
    return;
  }
  FForwardError->clear();
  QSettings settings = UserSettings();
  if (url.empty()) {
    settings.remove(kForwardSetting);
  } else {
    settings.setValue(kForwardSetting, FromCore(url));
  }
  FForwardUrl->setText(FromCore(url));
  FSetup.station.sForward = url;
  FSetup.commandLine.sForward = url.empty() ? std::nullopt : std::optional(url);
  StartForward();
  ShowState();
  SetNote(url.empty()
              ? QStringLiteral("The record is not sent to a database.")
              : QStringLiteral("The record is sent to ") + FromCore(ForwardUrlDisplay(url)));
}

void TStationWindow::StartForward() {
  const std::string& url = FSetup.station.sForward;
  if (FForward && FForward->Url() == url) return;
  FForward.reset();
  if (url.empty() || FSetup.station.sRecordPath.empty()) return;
  FForward =
      std::make_unique<TStationForward>(url, FSetup.station.sRecordPath, "travik-station-gui");
  connect(FForward.get(), &TStationForward::StateChanged, this, &TStationWindow::ShowState);
}

bool TStationWindow::MakeReport(TReportScope scope) {
  if (FReportMaker->Busy()) return false;
  if (FSetup.station.sRecordPath.empty()) {
    TellError(QStringLiteral("No report: this station keeps no update record (--no-record)."));
    return false;
  }
  // The page goes into a temporary file: it is made to be looked at now, and the browser saves or
  // prints it; a file dialog at every press would cost the line's people time (travik-record
  // report -o writes one to keep). The file stays when the window closes, since the browser may
  // still be reading it; the system clears its temporary folder.
  QTemporaryFile page(QDir(FsReportFolder).filePath(QStringLiteral("travik-report-XXXXXX.html")));
  page.setAutoRemove(false);
  if (!page.open()) {
    TellError(QStringLiteral("The report was not written: %1: %2")
                  .arg(QDir::toNativeSeparators(FsReportFolder), page.errorString()));
    return false;
  }
  page.close();
  TStationReportRequest request;
  request.sRecordPath = FSetup.station.sRecordPath;
  request.sPagePath = page.fileName().toStdString();
  request.sChartJsPath = StationChartJsPath();
  if (scope == TReportScope::kShift) {
    TShiftLines shift;
    shift.iSinceMs = FStartedUtc.toMSecsSinceEpoch();
    shift.sHost = HostName();
    for (const auto& entry : FShift.Entries()) shift.ports.insert(entry->update->sPort);
    request.shift = std::move(shift);
    request.sScopeText =
        QStringLiteral("the updates of the station window on %1 since %2")
            .arg(FromCore(request.shift->sHost),
                 FStartedUtc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
            .toStdString();
  } else {
    request.sScopeText = "none, the whole record file";
  }
  FReportMaker->Start(std::move(request));
  FReport->setEnabled(false);
  ShowState();
  return true;
}

void TStationWindow::OnReportMade(const TStationReportResult& result, const QString& sPagePath) {
  FReport->setEnabled(true);
  ShowState();
  if (!result.bWritten) {
    TellError(QStringLiteral("The report was not made: ") + FromCore(result.sError));
    return;
  }
  const QString shown = QDir::toNativeSeparators(sPagePath);
  if (!FOpenUrl(QUrl::fromLocalFile(sPagePath))) {
    TellError(QStringLiteral("The report was written to %1, but no browser opened it.").arg(shown));
    return;
  }
  SetNote(QStringLiteral("Report of %1 updates opened: %2").arg(result.nUpdates).arg(shown));
}

void TStationWindow::OnDeviceChange() {
  struct TPortItem {
    QString sText;
    bool bTyped;
    bool bChecked;
    bool operator==(const TPortItem&) const = default;
  };
  std::vector<TPortItem> shown;
  for (int i = 0; i < FPorts->count(); ++i) {
    const QListWidgetItem* item = FPorts->item(i);
    shown.push_back(
        {item->text(), item->data(kTypedRole).toBool(), item->checkState() == Qt::Checked});
  }
  const auto find = [](std::vector<TPortItem>& items, const QString& text) {
    return std::find_if(items.begin(), items.end(),
                        [&text](const TPortItem& item) { return item.sText == text; });
  };
  // The ports there now, then those typed in; each keeps its choice, a new one is chosen.
  std::vector<TPortItem> items;
  for (const std::string& port : SerialPorts(FSetup.station.sSysfsRoot)) {
    const QString text = NameText(port);
    const auto it = find(shown, text);
    items.push_back(it == shown.end() ? TPortItem{text, false, true} : *it);
  }
  for (const TPortItem& item : shown) {
    if (item.bTyped && find(items, item.sText) == items.end()) items.push_back(item);
  }
  if (items == shown) return;
  FPorts->clear();
  for (const TPortItem& item : items) AddPortItem(item.sText, item.bTyped, item.bChecked);
}

std::vector<std::string> TStationWindow::ChosenPorts() const {
  std::vector<std::string> ports;
  for (int i = 0; i < FPorts->count(); ++i) {
    const QListWidgetItem* item = FPorts->item(i);
    if (item->checkState() == Qt::Checked) ports.push_back(NameBytes(item->text()));
  }
  return ports;
}

int TStationWindow::RunningCount() const {
  int running = static_cast<int>(FPending.size());
  for (const auto& engine : FEngines) running += engine->RunningCount();
  return running;
}

QString TStationWindow::SummaryCsv() const {
  QString text;
  QTextStream out(&text);
  FShift.WriteCsv(out, JobName());
  out.flush();
  return text;
}

QString TStationWindow::JobName() const {
  return FSetup.station.job ? FromCore(FSetup.station.job->sName) : QString();
}

QListWidgetItem* TStationWindow::AddPortItem(const QString& sPort, bool bTyped, bool bChecked) {
  QListWidgetItem* item = nullptr;
  if (const QList<QListWidgetItem*> found = FPorts->findItems(sPort, Qt::MatchExactly);
      !found.isEmpty()) {
    item = found.first();
  } else {
    item = new QListWidgetItem(sPort, FPorts);  // owned by the list
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setToolTip(sPort);
  }
  item->setData(kTypedRole, item->data(kTypedRole).toBool() || bTyped);
  item->setCheckState(bChecked ? Qt::Checked : Qt::Unchecked);
  return item;
}

void TStationWindow::OnStarted(const TStationUpdate* update) {
  const TStationShift::TRowChange change = FShift.Started(*update, QDateTime::currentDateTimeUtc());
  if (change.bNewRow) {
    FModel->RowAdded();
    FitColumns();
  } else {
    FModel->RowChanged(change.iRow);
    FTable->verticalHeader()->resizeSection(change.iRow, kRowHeightPx);
  }
  ShowState();
}

void TStationWindow::OnObject(const TStationUpdate* update, const TJson& object) {
  FModel->RowChanged(FShift.Took(*update, object));
}

void TStationWindow::OnEnded(const TStationUpdate* update) {
  if (FForward) FForward->Wake();
  const int row = FShift.Ended(*update);
  if (row >= 0) {
    FModel->RowChanged(row);
    FModel->Flush();
    // A long error text takes the lines it needs.
    FTable->resizeRowToContents(row);
    FTable->verticalHeader()->resizeSection(
        row, std::max(kRowHeightPx, FTable->verticalHeader()->sectionSize(row)));
  }
  ShowState();
  if (FbClosePending && RunningCount() == 0) QTimer::singleShot(0, this, &QWidget::close);
}

void TStationWindow::OnIdle() {
  ShowState();
  // A batch's children start one per turn of the event loop: the engine is idle between two of
  // them only when none could be started.
  if (RunningCount() == 0) emit Idle();
}

void TStationWindow::OnRecordFailed(const TStationUpdate* update, const std::string& reason) {
  FsRecordNote = QStringLiteral("Update record not written for %1: %2")
                     .arg(NameText(update->sPort), FromCore(reason));
  std::fprintf(stderr, "travik-station-gui: %s\n", FsRecordNote.toLocal8Bit().constData());
  ShowState();
}

void TStationWindow::ShowState() {
  const TShiftCounts counts = FShift.Counts();
  FPassed->setText(QStringLiteral("Passed %1").arg(counts.passed));
  FFailed->setText(QStringLiteral("Failed %1").arg(counts.failed));
  FRunning->setText(QStringLiteral("Running %1").arg(counts.running));

  const int running = RunningCount();
  const bool watching = Engine().Watching();
  const bool cancelling =
      std::any_of(FEngines.begin(), FEngines.end(), [](const auto& e) { return e->Cancelling(); });
  const bool idle = running == 0 && !watching;
  FStart->setEnabled(!FbClosePending);
  FStop->setEnabled(!FbClosePending && (running > 0 || watching));
  FWatch->setEnabled(!FbClosePending);
  FWatch->setChecked(watching);
  // The image of the updates changes only between them.
  FFile->setEnabled(idle && !FbClosePending);
  const std::optional<std::string>& file = FSetup.station.options.sFile;
  FBuiltIn->setVisible(file.has_value() && iFileMode == kFileModeFiles && !FSetup.station.job);
  FBuiltIn->setEnabled(idle && !FbClosePending);
  FFile->setVisible(iFileMode == kFileModeFiles && !FSetup.station.job);
  FOpenJob->setEnabled(idle && !FbClosePending);
  FJob->setVisible(FSetup.station.job.has_value());
  // The loggers a job names are the ones it updates.
  const bool fixedPorts = JobFixesPorts();
  FPorts->setEnabled(!fixedPorts);
  FTypedPort->setEnabled(!fixedPorts);
  FAddPort->setEnabled(!fixedPorts);
  QString image =
      file ? QStringLiteral("Update file: ") + NameText(*file) : QStringLiteral("Image: built-in");
  QString tip = image;
  // Under a job: the image by its file's name with its version, and below it the first digits of
  // the hash the job approves, so that the operator sees at a glance that the line runs the
  // approved image.
  QString digest;
  if (const std::optional<TJob>& job = FSetup.station.job) {
    FJob->setText(QStringLiteral("Job: ") + FromCore(job->sName));
    FJob->setToolTip(FromCore(job->sPath));
    if (file) {
      image = QStringLiteral("Image: ") + NameText(fs::path(*file).filename().string());
    }
    image += QStringLiteral(" ") + FromCore(FSetup.station.sJobImageVersion);
    digest =
        QStringLiteral("\nSHA-256 ") + FromCore(job->sImageSha256.substr(0, kJobDigestShownDigits));
    tip += QStringLiteral(" %1, SHA-256 %2")
               .arg(FromCore(FSetup.station.sJobImageVersion), FromCore(job->sImageSha256));
  }
  // The file's name, its most telling part, stays in sight; the tooltip shows the whole path.
  FImage->setText(FImage->fontMetrics().elidedText(image, Qt::ElideMiddle, kSidePanelWidthPx) +
                  digest);
  FImage->setToolTip(tip);

  QString note;
  if (FbClosePending) {
    note = QStringLiteral("Cancelling %1 updates; the window closes once they have ended.")
               .arg(running);
  } else if (cancelling) {
    note = QStringLiteral("Cancelling %1 updates.").arg(running);
  } else if (watching) {
    note = QStringLiteral("Watching: every logger plugged in is updated.");
  } else if (running > 0) {
    note = QStringLiteral("%1 updates running.").arg(running);
  } else if (FSetup.station.policy.sJobFolder && !FSetup.station.job) {
    note = QStringLiteral("Open a job to start.");
  } else {
    note = QStringLiteral("Ready.");
  }
  if (!FsRecordNote.isEmpty()) note += QStringLiteral("  ") + FsRecordNote;
  if (const std::string waiting = FForward ? ForwardWaitingText(FForward->State()) : "";
      !waiting.empty()) {
    note += QStringLiteral("  ") + FromCore(waiting);
  }
  if (FReportMaker->Busy()) note += QStringLiteral("  Making the report\u2026");
  SetNote(note);
}

void TStationWindow::SetNote(const QString& text) {
  FNote->setText(text);
  FNote->setToolTip(text);
}

void TStationWindow::closeEvent(QCloseEvent* event) {
  if (RunningCount() == 0) {
    for (const auto& engine : FEngines) engine->StopWatch();
    // The last try for the lines the database has not taken; what is left stays in the file.
    if (FForward) {
      const std::string left = ForwardLeftText(FForward->Finish());
      FForward.reset();
      if (!left.empty()) {
        std::fprintf(stderr, "travik-station-gui: %s\n", left.c_str());
        QMessageBox box(QMessageBox::Information, QString::fromLatin1(kWindowTitle), FromCore(left),
                        QMessageBox::Ok, this);
        box.setFont(font());
        box.exec();
      }
    }
    event->accept();
    return;
  }
  event->ignore();
  if (FbClosePending || !Confirm(kPromptClose)) return;
  // Every update ends with "Process cancelled!" and its record line; the window stays until the
  // last child has gone.
  FbClosePending = true;
  FPending.clear();
  for (const auto& engine : FEngines) engine->CancelAll();
  ShowState();
}
