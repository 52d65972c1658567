// The station window as the people of a line use it: on an X server with a window manager, against
// simulated loggers (travik-sim) whose port links appear in a scratch folder, with the real
// travik-update children of the station engine. With TRAVIK_SCREENSHOT_DIR set, each state is
// also taken as a picture of the screen.
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBrush>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uPortName.h"
#include "plant/uPlantSchema.h"
#include "record/uJsonLine.h"
#include "record/uUpdateRecord.h"
#include "record/uUsbIdentity.h"
#include "station/uStationSetup.h"
#include "stationgui/uStationWindow.h"
#include "stationgui/uStationWindowModel.h"
#include "stationgui/uStationWindowOptions.h"
#include "tests/report/PageTables.h"
#include "tests/report/RecordLines.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/PlantDatabase.h"
#include "tests/support/Sha256Sum.h"
#include "tests/support/UpdateFile.h"
#include "tests/support/VirtualDesktop.h"
#include "ui/uNotificationTexts.h"
#include "ui/uSwitches.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Updates of a logger that runs its boot loader take seconds; one paced at 9600 baud, minutes.
constexpr int kRunMs = 90000;
constexpr int kWaitMs = 20000;
constexpr auto kSimTimeout = 10s;
// Long enough for a watch to take a port that it should not take (its scan runs twice a second).
constexpr int kWatchLookMs = 1500;
const QString kSuccess = QStringLiteral("Update Travik V1.06 succesfully completed.");
const QString kCancelled = QStringLiteral("Process cancelled!");
const QColor kPassedColour(0x2e, 0x7d, 0x32);
const QColor kFailedColour(0xc6, 0x28, 0x28);

QString FromCore(const std::string& text) {
  return QString::fromStdString(text);
}

// The question as a dialog shows it.
QString DialogText(const std::string& text) {
  return FromCore(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString ShotPath(const QString& name) {
  const QString dir = qEnvironmentVariable("TRAVIK_SCREENSHOT_DIR");
  return dir.isEmpty() ? QString()
                       : dir + QStringLiteral("/station-") + name + QStringLiteral(".png");
}

// A picture of the whole screen, when the run asks for pictures.
void Shot(const QString& name) {
  const QString path = ShotPath(name);
  if (path.isEmpty()) return;
  QTest::qWait(300);
  QProcess::execute(QStringLiteral("import"),
                    {QStringLiteral("-window"), QStringLiteral("root"), path});
}

// A picture of a state that passes too quickly for the screen's: the window drawn at once.
void ShotNow(QWidget& window, const QString& name) {
  if (const QString path = ShotPath(name); !path.isEmpty()) window.grab().save(path);
}

// Answers every modal window that opens while it lives with the next planned button (else "No"),
// and remembers what it showed; a planned picture is taken before the answer.
class TAnswerer : public QObject {
 public:
  struct TShown {
    QString sTitle, sText, sAnswer;
    QStringList buttons;
  };

  TAnswerer() {
    FTimer.setInterval(20);
    connect(&FTimer, &QTimer::timeout, this, &TAnswerer::Poll);
    FTimer.start();
  }
  void Plan(const QString& button, const QString& picture = {}) {
    FPlan.push_back({button, picture});
  }

  std::vector<TShown> shown;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || !box->windowHandle()->isExposed()) return;
    FTimer.stop();
    TShown seen{box->windowTitle(), box->text(), QStringLiteral("No"), {}};
    for (const QAbstractButton* button : box->buttons()) seen.buttons << button->text();
    if (!FPlan.empty()) {
      seen.sAnswer = FPlan.front().first;
      if (!FPlan.front().second.isEmpty()) Shot(FPlan.front().second);
      FPlan.erase(FPlan.begin());
    } else if (seen.buttons.contains(QStringLiteral("OK"))) {
      seen.sAnswer = QStringLiteral("OK");
    }
    shown.push_back(seen);
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == seen.sAnswer) button->click();
    }
    FTimer.start();
  }

  QTimer FTimer;
  std::vector<std::pair<QString, QString>> FPlan;
};

// A short update file: version 1.07 of the logger's class, the first records of the built-in
// image.
void WriteVersion107(const fs::path& file) {
  std::vector<std::string> lines(EmbeddedImageLines, EmbeddedImageLines + 4);
  lines.push_back(":00000001FF");
  WriteUpdateFile(file, {26151, 1, 7, 16, 18, "01.02.2020 03:04:05", 3, 0}, lines, "\r\n");
}

std::vector<TJson> RecordLines(const fs::path& path) {
  std::vector<TJson> lines;
  for (const std::string& line : SplitLines(ReadFileText(path))) {
    if (auto object = ParseJsonLine(line)) lines.push_back(*object);
  }
  return lines;
}

// The record line of `port` among `lines`; null when there is none.
TJson RecordOf(const std::vector<TJson>& lines, const std::string& port) {
  for (const TJson& line : lines) {
    if (JsonString(line, "port") == port) return line;
  }
  return nullptr;
}

}  // namespace

class TestStationWindow : public QObject {
  Q_OBJECT

 private:
  fs::path Path(const std::string& name) const { return FDir->Path() / name; }
  std::string Port(const std::string& name) const { return (Path("ports") / name).string(); }
  fs::path Record() const { return Path("updates.jsonl"); }

  // Plugs in a simulated logger running its boot loader: its port link appears in the ports folder,
  // its USB serial number in the scratch device tree.
  std::string Plug(const std::string& name, const std::vector<std::string>& args = {}) {
    TChildProcess::TLaunch launch;
    launch.argv = {TRAVIK_SIM_EXE, "--link",       Port(name),   "--sysfs-root",
                   Path("sysfs"),  "--usb-serial", "SN-" + name, "--start-in-boot-loader"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.stdoutPath = Path(name + ".out");
    launch.stderrPath = Path(name + ".err");
    FSims[name] = std::make_unique<TChildProcess>(launch);
    if (!WaitFor([&] { return fs::exists(Port(name)); }, kSimTimeout)) {
      qFatal("travik-sim %s did not plug in: %s", name.c_str(),
             ReadFileText(launch.stderrPath).c_str());
    }
    return Port(name);
  }

  void Unplug(const std::string& name) {
    FSims.at(name)->Signal(SIGTERM);
    QCOMPARE(FSims.at(name)->Wait(kSimTimeout), std::optional<int>(0));
    FSims.erase(name);
    QVERIFY(!fs::exists(fs::symlink_status(Port(name))));
  }

  // The window with what every update gets, shown and framed by the window manager.
  std::unique_ptr<TStationWindow> Open(const std::vector<std::string>& switches = {},
                                       const std::vector<std::string>& ports = {},
                                       bool bYes = false) {
    TStationWindowSetup setup;
    TStationOptions& o = setup.station.options;
    o.params = {"travik-station-gui"};
    o.params.insert(o.params.end(), switches.begin(), switches.end());
    // One repeat: a logger that never answers fails within seconds.
    o.iMaxRepeats = 1;
    o.bYes = bYes;
    o.sWatchDir = Path("ports").string();
    o.ports = ports;
    setup.station.ports = ports;
    setup.station.sUpdateProgram = TRAVIK_UPDATE_EXE;
    setup.station.sSysfsRoot = Path("sysfs").string();
    setup.station.sRecordPath = Record().string();
    setup.sDevDir = FromCore(Path("dev").string());
    auto window = std::make_unique<TStationWindow>(std::move(setup));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) qFatal("the station window does not show");
    return window;
  }

  static QPushButton& ButtonOf(const TStationWindow& window, const char* name) {
    auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
    if (button == nullptr) qFatal("no button %s", name);
    return *button;
  }
  static void Click(const TStationWindow& window, const char* name) {
    QTest::mouseClick(&ButtonOf(window, name), Qt::LeftButton);
  }
  static QString Cell(const TStationWindow& window, int row, int column,
                      int role = Qt::DisplayRole) {
    const QAbstractItemModel* model = window.findChild<QTableView*>()->model();
    return model->data(model->index(row, column), role).toString();
  }
  static QColor Background(const TStationWindow& window, int row) {
    const QAbstractItemModel* model = window.findChild<QTableView*>()->model();
    return model->data(model->index(row, TStationTableModel::kResult), Qt::BackgroundRole)
        .value<QBrush>()
        .color();
  }
  static QStringList Counters(const TStationWindow& window) {
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
      if (label->text().contains(QRegularExpression(QStringLiteral("^(Passed|Failed|Running) ")))) {
        texts << label->text();
      }
    }
    return texts;
  }
  static QString Note(const TStationWindow& window) {
    return window.findChild<QLabel*>(QStringLiteral("lblNote"))->text();
  }
  static bool AllEnded(const TStationWindow& window, std::size_t count) {
    const auto& entries = window.Shift().Entries();
    return entries.size() == count && window.RunningCount() == 0;
  }
  // Types a port name into "Other port" as the operator does, ended with Enter.
  static void TypePort(const TStationWindow& window, const std::string& name) {
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("edtPort"));
    edit->clear();
    QTest::keyClicks(edit, FromCore(name));
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // travik-update processes whose command line names a port of this test.
  std::set<int> UpdateChildren() const {
    return RunningProcesses(TRAVIK_UPDATE_EXE, Path("ports").string());
  }

  // Starts updates of `ports` paced at 9600 baud and waits until each is programming.
  void StartSlowBatch(TStationWindow& window, TAnswerer& answerer,
                      const std::vector<std::string>& names) {
    for (const std::string& name : names) TypePort(window, Plug(name, {"--baud", "9600"}));
    answerer.Plan(QStringLiteral("Yes"));
    Click(window, "btnStart");
    QTRY_VERIFY_WITH_TIMEOUT(window.Shift().RowCount() == static_cast<int>(names.size()), kWaitMs);
    for (int row = 0; row < window.Shift().RowCount(); ++row) {
      QTRY_COMPARE_WITH_TIMEOUT(Cell(window, row, TStationTableModel::kPhase),
                                QStringLiteral("programming"), kWaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(window.Shift().Row(0).update->iPercent > 0, kWaitMs);
  }

  std::unique_ptr<TTempDir> FDir;
  std::map<std::string, std::unique_ptr<TChildProcess>> FSims;

 private slots:
  void init() {
    FDir = std::make_unique<TTempDir>();
    for (const char* folder : {"ports", "sysfs", "dev"}) fs::create_directories(Path(folder));
    // The update children look up the USB identity of their port in the scratch device tree.
    qputenv("TRAVIK_SYSFS_ROOT", QByteArray::fromStdString(Path("sysfs").string()));
    ResetProgramState(false);
  }

  void cleanup() {
    for (auto& [name, sim] : FSims) {
      sim->Signal(SIGTERM);
      sim->Wait(kSimTimeout);
    }
    FSims.clear();
    QVERIFY(UpdateChildren().empty());
    FDir.reset();
  }

  // A batch of three where one logger never answers: two green rows, one red row with its text,
  // the counters, the record lines and the summary.
  void batchOfThreeWithOneDeadLogger() {
    const std::vector<std::string> ports = {Plug("logger1", {"--baud", "115200"}),
                                            Plug("logger2", {"--never-answer"}),
                                            Plug("logger3", {"--baud", "115200"})};
    const auto window = Open();
    TAnswerer answerer;
    for (const std::string& port : ports) TypePort(*window, port);
    QCOMPARE(window->ChosenPorts(), ports);
    answerer.Plan(QStringLiteral("Yes"), QStringLiteral("confirm"));
    // The window says when its batch is over: once, after the last of its updates.
    QSignalSpy idle(window.get(), &TStationWindow::Idle);
    Click(*window, "btnStart");
    // The question of the desktop program, once for the batch.
    QCOMPARE(answerer.shown.size(), std::size_t{1});
    QCOMPARE(answerer.shown[0].sTitle, FromCore(kConfirmCaption));
    QCOMPARE(answerer.shown[0].sText, DialogText(*UpdatePrompt()));
    QCOMPARE(answerer.shown[0].buttons, QStringList({"Yes", "No"}));
    QTRY_COMPARE_WITH_TIMEOUT(window->Shift().RowCount(), 3, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window->Shift().Row(0).update->iPercent > 10, kWaitMs);
    QCOMPARE(Counters(*window), QStringList({"Passed 0", "Failed 0", "Running 3"}));
    Shot(QStringLiteral("batch-running"));

    QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 3), kRunMs);
    QTest::qWait(200);  // the table shows its gathered changes
    QCOMPARE(idle.count(), 1);
    const std::vector<TJson> records = RecordLines(Record());
    QCOMPARE(records.size(), std::size_t{3});
    for (int row = 0; row < 3; ++row) {
      const std::string& port = ports[static_cast<std::size_t>(row)];
      const bool passed = row != 1;
      TJson record = RecordOf(records, port);
      QVERIFY2(!record.is_null(), port.c_str());
      TJson& outcome = record["outcome"];
      QCOMPARE(outcome["success"].get<bool>(), passed);
      QCOMPARE(Cell(*window, row, TStationTableModel::kPort), FromCore(port));
      QCOMPARE(Cell(*window, row, TStationTableModel::kSerial),
               QStringLiteral("SN-logger%1").arg(row + 1));
      QCOMPARE(Cell(*window, row, TStationTableModel::kPhase), QStringLiteral("done"));
      QCOMPARE(Cell(*window, row, TStationTableModel::kTimeLeft), QString());
      const QString text = FromCore(outcome["text"].get<std::string>());
      QCOMPARE(Cell(*window, row, TStationTableModel::kResult),
               passed ? QStringLiteral("passed") : QStringLiteral("failed: ") + text);
      QCOMPARE(Background(*window, row), passed ? kPassedColour : kFailedColour);
      if (passed) {
        QCOMPARE(text, kSuccess);
        QCOMPARE(Cell(*window, row, TStationTableModel::kProgress), QStringLiteral("100 %"));
        QVERIFY(record["usb"].is_object());
        QCOMPARE(FromCore(record["usb"]["serial"].get<std::string>()),
                 QStringLiteral("SN-logger%1").arg(row + 1));
      }
    }
    QCOMPARE(Cell(*window, 1, TStationTableModel::kRepeats), QStringLiteral("1"));
    QCOMPARE(Counters(*window), QStringList({"Passed 2", "Failed 1", "Running 0"}));
    Shot(QStringLiteral("batch-done"));

    // The summary: one row per update, as the record has it.
    const QString summary = FromCore(Path("summary.csv").string());
    window->SetSummaryChooser([&summary](QWidget*) { return summary; });
    Click(*window, "btnSave");
    QFile file(summary);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines[0].startsWith(QStringLiteral("port,serial,result,error_code,text,")));
    for (int row = 0; row < 3; ++row) {
      const std::string& port = ports[static_cast<std::size_t>(row)];
      TJson record = RecordOf(records, port);
      const QStringList fields = lines[row + 1].split(QLatin1Char(','));
      QCOMPARE(fields.size(), 11);
      QCOMPARE(fields[0], FromCore(port));
      // No job: its column, the last, is empty.
      QCOMPARE(fields[10], QString());
      QCOMPARE(fields[1], QStringLiteral("SN-logger%1").arg(row + 1));
      QCOMPARE(fields[2], row == 1 ? QStringLiteral("failed") : QStringLiteral("passed"));
      const TJson error = record["outcome"]["error_code"];
      QCOMPARE(fields[3], error.is_null() ? QString() : QString::number(error.get<int>()));
      QCOMPARE(fields[4], FromCore(record["outcome"]["text"].get<std::string>()));
      TJson image = record["image"];
      QCOMPARE(fields[7],
               image.is_null() ? QString() : FromCore(image["sha256"].get<std::string>()));
    }
    QVERIFY(Note(*window).contains(summary));
  }

  // Station mode: a logger is updated when plugged in, not again while it stays, again once it was
  // pulled out and plugged in anew; the watch toggles off.
  void watchTakesAPortAgainOnlyAfterItWentAway() {
    const auto window = Open();
    TAnswerer answerer;
    answerer.Plan(QStringLiteral("Yes"));
    Click(*window, "btnWatch");
    QVERIFY(ButtonOf(*window, "btnWatch").isChecked());
    QVERIFY(Note(*window).startsWith(QStringLiteral("Watching")));
    QCOMPARE(answerer.shown.size(), std::size_t{1});

    Plug("logger1");
    QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 1), kRunMs);
    QTest::qWait(kWatchLookMs);
    QCOMPARE(window->Shift().Entries().size(), std::size_t{1});
    Shot(QStringLiteral("watch-first"));

    Unplug("logger1");
    Plug("logger1");
    QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 2), kRunMs);
    QTest::qWait(200);
    QCOMPARE(window->Shift().RowCount(), 1);
    QCOMPARE(Cell(*window, 0, TStationTableModel::kResult), QStringLiteral("passed"));
    QCOMPARE(Counters(*window), QStringList({"Passed 2", "Failed 0", "Running 0"}));
    QCOMPARE(RecordLines(Record()).size(), std::size_t{2});
    Shot(QStringLiteral("watch-again"));

    Click(*window, "btnWatch");
    QVERIFY(!ButtonOf(*window, "btnWatch").isChecked());
    Plug("logger2");
    QTest::qWait(kWatchLookMs);
    QCOMPARE(window->Shift().Entries().size(), std::size_t{2});
    QCOMPARE(answerer.shown.size(), std::size_t{1});
  }

  // Stop in the middle: every running update ends with "Process cancelled!" and its record line.
  void stopCancelsEveryUpdate() {
    const auto window = Open();
    TAnswerer answerer;
    StartSlowBatch(*window, answerer, {"logger1", "logger2"});
    QVERIFY(ButtonOf(*window, "btnStop").isEnabled());
    QVERIFY(!ButtonOf(*window, "btnFile").isEnabled());
    Click(*window, "btnStop");
    QVERIFY(Note(*window).startsWith(QStringLiteral("Cancelling 2 updates")));
    ShotNow(*window, QStringLiteral("stop-cancelling"));
    QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 2), kWaitMs);
    QTest::qWait(200);
    for (int row = 0; row < 2; ++row) {
      QCOMPARE(Cell(*window, row, TStationTableModel::kResult),
               QStringLiteral("failed: ") + kCancelled);
      QCOMPARE(Background(*window, row), kFailedColour);
    }
    QCOMPARE(Counters(*window), QStringList({"Passed 0", "Failed 2", "Running 0"}));
    QVERIFY(!ButtonOf(*window, "btnStop").isEnabled());
    QCOMPARE(Note(*window), QStringLiteral("Ready."));
    const std::vector<TJson> records = RecordLines(Record());
    QCOMPARE(records.size(), std::size_t{2});
    for (const TJson& record : records) {
      QCOMPARE(record["outcome"]["error_code"].get<int>(), 20);
      QCOMPARE(FromCore(record["outcome"]["text"].get<std::string>()), kCancelled);
    }
    QVERIFY(window->SummaryCsv().contains(QStringLiteral(",failed,20,Process cancelled!,")));
    Shot(QStringLiteral("stop-done"));
  }

  // A batch's updates start one after the other; Stop pressed before they have started leaves none
  // to start later.
  // "Report" after a batch: the shift's page holds exactly the updates of this window, not the
  // earlier ones of its ports nor those of another station or port written meanwhile; the whole
  // record's page holds them all. Each page is made in the background, the button off and a note
  // meanwhile, and then handed to the browser.
  void reportOfTheShiftAndOfTheWholeRecord() {
    const std::vector<std::string> ports = {Plug("logger1", {"--baud", "115200"}),
                                            Plug("logger2", {"--never-answer"})};
    const auto line = [](const std::string& host, const std::string& port,
                         const std::string& serial, TRecordClock::time_point start) {
      TLineFields fields;
      fields.sStartUtc = IsoUtc(start);
      fields.iDurationMs = 30'000;
      fields.sHost = host;
      fields.sPort = port;
      fields.sSerial = serial;
      return RecordLine(fields);
    };
    // Earlier updates of the same ports on this PC, an hour before the window.
    const auto anHourAgo = TRecordClock::now() - std::chrono::hours(1);
    std::ofstream(Record(), std::ios::binary) << line(HostName(), ports[0], "OLD-1", anHourAgo)
                                              << line(HostName(), ports[1], "OLD-2", anHourAgo);
    const auto window = Open();
    // While the window runs: another station's update of a port of the same name in a shared
    // record, and one of another port of this PC.
    QTest::qWait(20);
    std::ofstream(Record(), std::ios::binary | std::ios::app)
        << line("another-station", ports[0], "OTHER-HOST", TRecordClock::now())
        << line(HostName(), Port("logger9"), "OTHER-PORT", TRecordClock::now());
    TAnswerer answerer;
    for (const std::string& port : ports) TypePort(*window, port);
    answerer.Plan(QStringLiteral("Yes"));
    Click(*window, "btnStart");
    QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 2), kRunMs);

    std::vector<QUrl> opened;
    window->SetUrlOpener([&opened](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
    const QString folder = FromCore(Path("reports").string());
    fs::create_directories(Path("reports"));
    window->SetReportFolder(folder);
    QPushButton& button = ButtonOf(*window, "btnReport");
    QVERIFY(button.menu() != nullptr);
    struct TScope {
      const char* sAction;
      std::set<std::string> serials;
      const char *sUpdates, *sPassed, *sFailed;
    };
    const std::vector<TScope> scopes = {
        {"actReportShift", {"SN-logger1", "SN-logger2"}, "2", "1", "1"},
        {"actReportAll",
         {"SN-logger1", "SN-logger2", "OLD-1", "OLD-2", "OTHER-HOST", "OTHER-PORT"},
         "6",
         "5",
         "1"},
    };
    for (const TScope& scope : scopes) {
      auto* action = button.menu()->findChild<QAction*>(QString::fromLatin1(scope.sAction));
      QVERIFY2(action != nullptr, scope.sAction);
      const std::size_t before = opened.size();
      action->trigger();
      // Made in the worker: the window has its answer only from its event loop.
      QVERIFY(!button.isEnabled());
      QVERIFY(Note(*window).contains(QStringLiteral("Making the report")));
      QCOMPARE(opened.size(), before);
      QVERIFY(!window->MakeReport(TReportScope::kShift));
      QTRY_COMPARE_WITH_TIMEOUT(opened.size(), before + 1, kWaitMs);
      QVERIFY(button.isEnabled());
      const QString page = opened.back().toLocalFile();
      QVERIFY2(page.startsWith(folder + QLatin1Char('/')), qPrintable(page));
      QVERIFY(Note(*window).contains(QDir::toNativeSeparators(page)));
      const auto tables = PageTables(ReadFileText(page.toStdString()));
      std::map<std::string, std::string> totals;
      for (const auto& row : tables.at("t-totals")) totals[row.at(0)] = row.at(1);
      QCOMPARE(totals["updates"], std::string(scope.sUpdates));
      QCOMPARE(totals["passed"], std::string(scope.sPassed));
      QCOMPARE(totals["failed"], std::string(scope.sFailed));
      std::set<std::string> serials;
      const TTableRows& trace = tables.at("t-trace");
      for (std::size_t i = 1; i < trace.size(); ++i) serials.insert(trace[i].at(0));
      QCOMPARE(serials, scope.serials);
      if (scope.serials.size() == 2) Shot(QStringLiteral("report"));
    }
    // Every press makes a page of its own: one still open in the browser is not overwritten.
    QVERIFY(opened[0] != opened[1]);
    if (!ShotPath(QStringLiteral("report-menu")).isEmpty()) {
      QTimer::singleShot(300, button.menu(), [&button] {
        Shot(QStringLiteral("report-menu"));
        button.menu()->close();
      });
      button.showMenu();
    }
  }

  // What stops a report is told in a box, and the button can be pressed again.
  void reportFailuresInABox() {
    struct TCase {
      const char* sName;
      bool bRecord;
      fs::path folder;
      bool bBrowser;
      QString sText;
    };
    std::ofstream(Path("a-file")) << "x";
    const std::vector<TCase> cases = {
        {"no record file", false, Path("reports"), true, QStringLiteral("cannot be opened")},
        {"a folder that cannot be written", true, Path("a-file") / "reports", true,
         QStringLiteral("The report was not written: ") + FromCore(Path("a-file").string())},
        {"no browser", true, Path("reports"), false,
         QStringLiteral("The report was written to %1/travik-report-")
             .arg(FromCore(Path("reports").string()))},
    };
    for (const TCase& c : cases) {
      fs::remove_all(Path("reports"));
      fs::create_directories(Path("reports"));
      fs::remove(Record());
      if (c.bRecord) std::ofstream(Record()) << "";
      const auto window = Open();
      int asked = 0;
      window->SetUrlOpener([&asked, &c](const QUrl&) {
        ++asked;
        return c.bBrowser;
      });
      window->SetReportFolder(FromCore(c.folder.string()));
      TAnswerer answerer;
      window->MakeReport(TReportScope::kShift);
      QTRY_COMPARE_WITH_TIMEOUT(answerer.shown.size(), std::size_t{1}, kWaitMs);
      QCOMPARE(answerer.shown[0].sTitle, QStringLiteral("Travik Station"));
      QVERIFY2(answerer.shown[0].sText.contains(c.sText), qPrintable(answerer.shown[0].sText));
      QCOMPARE(asked, c.bBrowser ? 0 : 1);
      QVERIFY2(ButtonOf(*window, "btnReport").isEnabled(), c.sName);
      // A page that was not made leaves no file, not even an empty one; one made is kept for the
      // operator to open by hand.
      const auto pages = std::distance(fs::directory_iterator(Path("reports")), {});
      QCOMPARE(pages, c.bBrowser ? 0 : 1);
    }
  }

  void stopBeforeTheBatchHasStarted() {
    const auto window = Open();
    TAnswerer answerer;
    for (const char* name : {"logger1", "logger2", "logger3"}) TypePort(*window, Plug(name));
    answerer.Plan(QStringLiteral("Yes"));
    Click(*window, "btnStart");
    QCOMPARE(window->RunningCount(), 3);
    Click(*window, "btnStop");
    QCOMPARE(window->RunningCount(), 0);
    QTest::qWait(500);
    QVERIFY(window->Shift().Entries().empty());
    QVERIFY(UpdateChildren().empty());
    QCOMPARE(Note(*window), QStringLiteral("Ready."));
  }

  // Closing in the middle asks; "No" goes on, "Yes" cancels, and the window stays, says so, and
  // goes once the last child has ended and written its record line.
  void closingWhileUpdatesRunAsksAndWaitsForTheChildren() {
    const auto window = Open();
    TAnswerer answerer;
    StartSlowBatch(*window, answerer, {"logger1", "logger2"});
    QCOMPARE(UpdateChildren().size(), std::size_t{2});

    answerer.Plan(QStringLiteral("No"));
    QVERIFY(!window->close());
    QCOMPARE(answerer.shown.back().sText, DialogText(kPromptClose));
    QCOMPARE(answerer.shown.back().buttons, QStringList({"Yes", "No"}));
    QVERIFY(window->isVisible());
    QCOMPARE(window->RunningCount(), 2);

    answerer.Plan(QStringLiteral("Yes"), QStringLiteral("close-question"));
    window->close();
    QCOMPARE(answerer.shown.size(), std::size_t{3});
    QVERIFY(window->isVisible());
    QVERIFY(Note(*window).startsWith(QStringLiteral("Cancelling 2 updates")));
    QVERIFY(!ButtonOf(*window, "btnStart").isEnabled());
    ShotNow(*window, QStringLiteral("close-cancelling"));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kWaitMs);
    QVERIFY(UpdateChildren().empty());
    const std::vector<TJson> records = RecordLines(Record());
    QCOMPARE(records.size(), std::size_t{2});
    for (const TJson& record : records) {
      QCOMPARE(FromCore(record["outcome"]["text"].get<std::string>()), kCancelled);
    }
    QCOMPARE(answerer.shown.size(), std::size_t{3});
  }

  // --port ... --yes starts at once; without --yes the question comes first.
  void commandLineStartsAtOnceWithYes_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("updates");
    QTest::newRow("--yes") << true << QString() << 1;
    QTest::newRow("confirmed") << false << QStringLiteral("Yes") << 1;
    QTest::newRow("refused") << false << QStringLiteral("No") << 0;
  }
  void commandLineStartsAtOnceWithYes() {
    QFETCH(bool, yes);
    QFETCH(QString, answer);
    QFETCH(int, updates);
    const auto window = Open({}, {Plug("logger1")}, yes);
    TAnswerer answerer;
    if (!answer.isEmpty()) answerer.Plan(answer);
    window->StartFromCommandLine(false);
    QCOMPARE(answerer.shown.size(), std::size_t{yes ? 0u : 1u});
    QTRY_COMPARE_WITH_TIMEOUT(window->RunningCount(), 0, kRunMs);
    QCOMPARE(static_cast<int>(window->Shift().Entries().size()), updates);
    QCOMPARE(RecordLines(Record()).size(), static_cast<std::size_t>(updates));
  }

  // An update file in internal mode with f:+: asks nothing, and each update names it.
  void updateFileInInternalMode() {
    SetInternSetting(true);
    const fs::path file = Path("update.txt");
    WriteVersion107(file);
    const std::string port = Plug("logger1");
    const auto window = Open({"f:+"}, {port});
    TAnswerer answerer;
    QVERIFY(ButtonOf(*window, "btnFile").isVisible());
    QVERIFY(!ButtonOf(*window, "btnBuiltIn").isVisible());

    // A file that cannot be used is refused with the reason, and the image stays.
    window->SetFileChooser([this](QWidget*) { return FromCore(Path("missing.txt").string()); });
    Click(*window, "btnFile");
    QCOMPARE(answerer.shown.size(), std::size_t{1});
    QVERIFY(answerer.shown[0].sText.startsWith(FromCore(FileUnreadableText(""))));
    const auto* image = window->findChild<QLabel*>(QStringLiteral("lblImage"));
    QCOMPARE(image->toolTip(), QStringLiteral("Image: built-in"));

    window->SetFileChooser([&file](QWidget*) { return FromCore(file.string()); });
    Click(*window, "btnFile");
    QCOMPARE(image->toolTip(), QStringLiteral("Update file: ") + FromCore(file.string()));
    QVERIFY(ButtonOf(*window, "btnBuiltIn").isVisible());
    Shot(QStringLiteral("file-chosen"));
    Click(*window, "btnStart");
    QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 1), kRunMs);
    QCOMPARE(answerer.shown.size(), std::size_t{1});
    const std::vector<TJson> records = RecordLines(Record());
    QCOMPARE(records.size(), std::size_t{1});
    QCOMPARE(records[0]["image"]["file"].get<std::string>(), file.string());
    QCOMPARE(records[0]["image"]["sha256"].get<std::string>(), Sha256Sum(file));
    QVERIFY(window->SummaryCsv().contains(FromCore(",Travik,1.07," + Sha256Sum(file) + ",")));

    // Back to the built-in image; the earlier update keeps its row.
    Click(*window, "btnBuiltIn");
    QCOMPARE(image->toolTip(), QStringLiteral("Image: built-in"));
    Click(*window, "btnStart");
    QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 2), kRunMs);
    QCOMPARE(window->Shift().RowCount(), 1);
    QVERIFY(RecordLines(Record())[1]["image"]["file"].is_null());
  }

  // travik-station-gui --job: the window shows the job's name, its image with the version and the
  // first digits of the hash it approves; the image cannot be changed, not even in internal mode
  // with f:+ (which the job's switches give); the job's port is updated at once with --yes, its
  // record line and the summary name the job.
  void commandLineJobFixesTheImage() {
    SetInternSetting(true);
    const fs::path image = Path("jobs/travik-1.07.txt");
    fs::create_directories(image.parent_path());
    WriteVersion107(image);
    const std::string sha256 = Sha256Sum(image);
    const std::string port = Plug("logger1");
    const fs::path job = Path("jobs/line3.toml");
    std::ofstream(job) << "name = \"Line 3: Travik 1.07\"\nimage = \"travik-1.07.txt\"\n"
                       << "sha256 = \"" << sha256 << "\"\nswitches = [\"f:+\"]\n"
                       << "max_repeats = 1\nports = [\"" << port << "\"]\n";
    qputenv("TRAVIK_UPDATE_PROGRAM", TRAVIK_UPDATE_EXE);
    const TStationWindowParse parse =
        ParseStationWindowArguments({"travik-station-gui", "--job", FromCore(job.string()), "--yes",
                                     "--record", FromCore(Record().string())});
    QVERIFY2(parse.options.has_value(), parse.sError.c_str());
    TStationSetupResult made = MakeStationSetup(parse.options->station);
    QVERIFY2(made.setup.has_value(), made.sError.c_str());
    TStationWindowSetup setup;
    setup.station = std::move(*made.setup);
    setup.station.sSysfsRoot = Path("sysfs").string();
    setup.sDevDir = FromCore(Path("dev").string());
    const auto window = std::make_unique<TStationWindow>(std::move(setup));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const auto* label = window->findChild<QLabel*>(QStringLiteral("lblJob"));
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Job: Line 3: Travik 1.07"));
    const auto* shown = window->findChild<QLabel*>(QStringLiteral("lblImage"));
    QCOMPARE(shown->text(),
             FromCore("Image: travik-1.07.txt 1.07\nSHA-256 " + sha256.substr(0, 12)));
    QCOMPARE(shown->toolTip(),
             FromCore("Update file: " + image.string() + " 1.07, SHA-256 " + sha256));
    QVERIFY(!ButtonOf(*window, "btnFile").isVisible());
    QVERIFY(!ButtonOf(*window, "btnBuiltIn").isVisible());
    Shot(QStringLiteral("job"));

    TAnswerer answerer;
    window->StartFromCommandLine(false);
    QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 1), kRunMs);
    QCOMPARE(answerer.shown.size(), std::size_t{0});
    QVERIFY(window->Shift().Row(0).update->Passed());
    const std::vector<TJson> records = RecordLines(Record());
    QCOMPARE(records.size(), std::size_t{1});
    QCOMPARE(records[0]["job"]["name"].get<std::string>(), std::string("Line 3: Travik 1.07"));
    QCOMPARE(records[0]["image"]["sha256"].get<std::string>(), sha256);
    const QStringList rows = window->SummaryCsv().split(QStringLiteral("\r\n"));
    QVERIFY(rows[0].endsWith(QStringLiteral(",job")));
    QVERIFY2(rows[1].endsWith(QStringLiteral(",Line 3: Travik 1.07")), qPrintable(rows[1]));
    // Still fixed after the batch.
    QVERIFY(!ButtonOf(*window, "btnFile").isVisible());
  }

  // On a line PC under the policy the window starts without a job and lets the operator open one
  // of the folder's: no update before, a job whose image is not approved refused with the previous
  // state kept, none opened while a watch is on; the opened job's update runs and is recorded.
  void openJobUnderThePolicy() {
    const fs::path jobs = Path("policy-jobs");
    fs::create_directories(jobs);
    fs::create_directories(Path("xdg") / "Belvanta");
    std::ofstream(Path("xdg") / "Belvanta" / "Orv.conf")
        << "[Station]\nJobFolder=" << jobs.string() << "\n";
    std::ofstream(jobs / "line3.toml")
        << "name = \"Line 3\"\nsha256 = \"" << EmbeddedImageSha256 << "\"\n";
    std::ofstream(jobs / "other.toml")
        << "name = \"Other\"\nsha256 = \"" << std::string(64, 'a') << "\"\n";
    std::ofstream(jobs / "notes.txt") << "not a job\n";
    // The children read the policy as the window does.
    qputenv("TRAVIK_SYSTEM_SETTINGS_DIR", Path("xdg").string().c_str());
    const auto unset = qScopeGuard([] { qunsetenv("TRAVIK_SYSTEM_SETTINGS_DIR"); });
    qputenv("TRAVIK_UPDATE_PROGRAM", TRAVIK_UPDATE_EXE);
    const TStationWindowParse parse = ParseStationWindowArguments(
        {"travik-station-gui", "--record", FromCore(Record().string()), "--watch", "--watch-dir",
         FromCore(Path("no-loggers").string())});
    fs::create_directories(Path("no-loggers"));
    QVERIFY2(parse.options.has_value(), parse.sError.c_str());
    TStationSetupResult made = MakeStationSetup(parse.options->station, true);
    QVERIFY2(made.setup.has_value(), made.sError.c_str());
    TStationWindowSetup setup;
    setup.station = std::move(*made.setup);
    setup.commandLine = parse.options->station;
    setup.station.sSysfsRoot = Path("sysfs").string();
    setup.sDevDir = FromCore(Path("dev").string());
    const auto window = std::make_unique<TStationWindow>(std::move(setup));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(!ButtonOf(*window, "btnFile").isVisible());
    QCOMPARE(Note(*window), QStringLiteral("Open a job to start."));

    const std::string port = Plug("a");
    TypePort(*window, port);
    TAnswerer answerer;
    Click(*window, "btnStart");
    QTRY_COMPARE_WITH_TIMEOUT(answerer.shown.size(), std::size_t{1}, kWaitMs);
    QVERIFY2(answerer.shown[0].sText.startsWith(QStringLiteral("Open a job first: under the line "
                                                               "PC's policy (JobFolder in group")),
             qPrintable(answerer.shown[0].sText));
    QVERIFY(window->Shift().Entries().empty());

    QStringList offered;
    QString next = QStringLiteral("other.toml");
    window->SetJobChooser([&](QWidget*, const QStringList& names) {
      offered = names;
      return next;
    });
    Click(*window, "btnOpenJob");
    QTRY_COMPARE_WITH_TIMEOUT(answerer.shown.size(), std::size_t{2}, kWaitMs);
    QCOMPARE(offered, QStringList({"line3.toml", "other.toml"}));
    QVERIFY2(answerer.shown[1].sText.startsWith(
                 QStringLiteral("the built-in image does not match the job \"Other\"")),
             qPrintable(answerer.shown[1].sText));
    QVERIFY(window->JobName().isEmpty());

    next = QStringLiteral("line3");
    Click(*window, "btnOpenJob");
    QCOMPARE(window->JobName(), QStringLiteral("Line 3"));
    const auto* label = window->findChild<QLabel*>(QStringLiteral("lblJob"));
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Job: Line 3"));
    QVERIFY(!ButtonOf(*window, "btnFile").isVisible());
    Shot(QStringLiteral("policy-job"));

    // The question of the built-in image is answered, the watch runs: no other job meanwhile.
    answerer.Plan(QStringLiteral("Yes"));
    window->btnWatchToggled(true);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.shown.size(), std::size_t{3}, kWaitMs);
    QVERIFY(!window->OpenJob(FromCore((jobs / "other.toml").string())));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.shown.size(), std::size_t{4}, kWaitMs);
    QCOMPARE(answerer.shown[3].sText,
             QStringLiteral("A job cannot be opened while updates run or the watch is on."));
    QCOMPARE(window->JobName(), QStringLiteral("Line 3"));
    window->btnWatchToggled(false);
    QTRY_VERIFY_WITH_TIMEOUT(window->RunningCount() == 0, kRunMs);

    answerer.Plan(QStringLiteral("Yes"));
    Click(*window, "btnStart");
    QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 1), kRunMs);
    QVERIFY(window->Shift().Row(0).update->Passed());
    const std::vector<TJson> records = RecordLines(Record());
    QVERIFY(!records.empty());
    QCOMPARE(records.back()["job"]["file"].get<std::string>(), (jobs / "line3.toml").string());
  }

  // A typed name becomes a chosen port; a malformed serial server's name is refused with its
  // reason.
  void typedPorts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("taken");
    QTest::newRow("device path") << QStringLiteral("/dev/ttyS7") << true;
    QTest::newRow("COM name") << QStringLiteral("COM12") << true;
    QTest::newRow("rfc2217") << QStringLiteral("rfc2217://bench-7:4001") << true;
    QTest::newRow("socket IPv6") << QStringLiteral("socket://[::1]:4001") << true;
    QTest::newRow("no port") << QStringLiteral("rfc2217://bench-7") << false;
    QTest::newRow("port out of range") << QStringLiteral("socket://bench-7:65536") << false;
    QTest::newRow("unknown scheme") << QStringLiteral("telnet://bench-7:23") << false;
    QTest::newRow("no host") << QStringLiteral("rfc2217://:4001") << false;
  }
  void typedPorts() {
    QFETCH(QString, name);
    QFETCH(bool, taken);
    const auto window = Open();
    TypePort(*window, name.toStdString());
    const auto* error = window->findChild<QLabel*>(QStringLiteral("lblPortError"));
    if (taken) {
      QCOMPARE(window->ChosenPorts(), std::vector<std::string>{name.toStdString()});
      QVERIFY(error->text().isEmpty());
      QVERIFY(window->findChild<QLineEdit*>(QStringLiteral("edtPort"))->text().isEmpty());
    } else {
      std::string reason;
      QVERIFY(!ParseNetPortName(name.toStdString(), reason));
      QCOMPARE(error->text(), FromCore(reason));
      QVERIFY(window->ChosenPorts().empty());
      Shot(QStringLiteral("typed-port-refused"));
    }
  }

  // The detected ports follow the devices that come and go; each keeps its choice, and a typed
  // port stays.
  void detectedPortsFollowTheDevices() {
    const auto plugDevice = [this](const char* name) {
      fs::create_directories(Path("sysfs") / "class" / "tty" / name / "device");
      std::ofstream(Path("dev") / name).put('\n');
    };
    const auto unplugDevice = [this](const char* name) {
      fs::remove_all(Path("sysfs") / "class" / "tty" / name);
      fs::remove(Path("dev") / name);
    };
    plugDevice("ttyUSB3");
    const auto window = Open();
    auto* list = window->findChild<QListWidget*>(QStringLiteral("lstPorts"));
    const auto listed = [list] {
      QStringList items;
      for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        items << item->text() + (item->checkState() == Qt::Checked ? " +" : " -");
      }
      return items;
    };
    QCOMPARE(listed(), QStringList({"/dev/ttyUSB3 +"}));
    TypePort(*window, "rfc2217://bench-7:4001");
    list->item(0)->setCheckState(Qt::Unchecked);
    plugDevice("ttyACM0");
    QTRY_COMPARE_WITH_TIMEOUT(
        listed(), QStringList({"/dev/ttyACM0 +", "/dev/ttyUSB3 -", "rfc2217://bench-7:4001 +"}),
        kWaitMs);
    Shot(QStringLiteral("ports"));
    unplugDevice("ttyUSB3");
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList({"/dev/ttyACM0 +", "rfc2217://bench-7:4001 +"}),
                              kWaitMs);
    QCOMPARE(window->ChosenPorts(),
             (std::vector<std::string>{"/dev/ttyACM0", "rfc2217://bench-7:4001"}));
  }

  // Nothing is cut off on the screen: every part of the window lies inside it, and each column
  // is as wide as its title.
  void nothingCutOff_data() {
    QTest::addColumn<bool>("internal");
    QTest::newRow("operator mode") << false;
    QTest::newRow("internal mode, update file in a deep folder") << true;
  }
  void nothingCutOff() {
    QFETCH(bool, internal);
    SetInternSetting(internal);
    // A port that is not there fails at once, with a long text, in a long row.
    const std::string missing = Port("a-logger-on-a-bench-whose-port-has-a-rather-long-name");
    const auto window = Open({internal ? "f:+" : "mf:-"}, {missing}, true);
    if (internal) {
      fs::path folder = Path("firmware");
      for (int i = 0; i < 8; ++i) folder /= "a-rather-deep-folder-" + std::to_string(i);
      fs::create_directories(folder);
      const fs::path file = folder / "travik-update-1.07.txt";
      WriteVersion107(file);
      window->SetFileChooser([&file](QWidget*) { return FromCore(file.string()); });
      Click(*window, "btnFile");
      QVERIFY(ButtonOf(*window, "btnBuiltIn").isVisible());
    }
    window->showMaximized();
    window->StartFromCommandLine(false);
    QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 1), kRunMs);
    // The window manager maximizes the window in its own time: on a busy machine the window may
    // still have its first size and place for a moment.
    QTRY_VERIFY_WITH_TIMEOUT(
        window->screen()->availableGeometry().contains(window->frameGeometry()), 10000);
    QTest::qWait(500);
    const QRect client = window->rect();
    for (const QWidget* child : window->findChildren<QWidget*>()) {
      if (!child->isVisible() || child->window() != window.get()) continue;
      const QRect place(child->mapTo(window.get(), QPoint(0, 0)), child->size());
      QVERIFY2(client.contains(place), qPrintable(child->objectName()));
    }
    const QTableView* table = window->findChild<QTableView*>();
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(Cell(*window, 0, TStationTableModel::kResult).left(7), QStringLiteral("failed:"));
    const QHeaderView* header = table->horizontalHeader();
    // However long another port is, a local port's name fits.
    QVERIFY(header->sectionSize(TStationTableModel::kPort) >
            QFontMetrics(table->font()).horizontalAdvance(QStringLiteral("/dev/ttyUSB10")));
    const QFontMetrics metrics(header->font());
    for (int column = 0; column < TStationTableModel::kColumns; ++column) {
      const QString title =
          header->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
      QVERIFY2(header->sectionSize(column) > metrics.horizontalAdvance(title), qPrintable(title));
    }
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
      if (!button->isVisible()) continue;
      QVERIFY2(button->width() > QFontMetrics(button->font()).horizontalAdvance(button->text()),
               qPrintable(button->text()));
    }
    Shot(internal ? QStringLiteral("idle-internal") : QStringLiteral("idle"));
  }

  // The plant database as the operator sets it in the window: a URL with a password refused and
  // not kept; a good one kept as the user's setting for the next window; while the server is away
  // the note says how many lines wait, and clears once they are sent; a close with lines left
  // tries once more and says so in a box.
  void forwardSettingAndLinesWaiting() {
    const auto forwardSetting = [] {
      return QSettings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation,
                       kSettingsApplication)
          .value(QStringLiteral("Station/Forward"))
          .toString();
    };
    const auto setUrl = [](const TStationWindow& window, const std::string& url) {
      auto* edit = window.findChild<QLineEdit*>(QStringLiteral("edtForward"));
      edit->clear();
      QTest::keyClicks(edit, FromCore(url));
      Click(window, "btnForward");
    };
    const auto forwardError = [](const TStationWindow& window) {
      return window.findChild<QLabel*>(QStringLiteral("lblForwardError"))->text();
    };
    const TOwnCluster cluster;
    const std::string url = cluster.Url();
    {
      std::string error;
      const auto db = TPgConnection::Connect(url, error);
      QVERIFY2(db && InitPlantSchema(*db, error), error.c_str());
    }
    const auto count = [&url] {
      std::string error;
      const auto db = TPgConnection::Connect(url, error);
      return db ? std::stol(db->Exec("SELECT count(*) FROM travik_update").Value(0, 0).value())
                : -1L;
    };
    cluster.Halt();
    {
      auto window = Open();
      TAnswerer answerer;
      setUrl(*window, "postgresql://recorder:s3cret@db.plant/travik");
      QVERIFY2(forwardError(*window).contains(QStringLiteral("password")),
               qPrintable(forwardError(*window)));
      QVERIFY(!forwardError(*window).contains(QStringLiteral("s3cret")));
      QCOMPARE(forwardSetting(), QString());

      setUrl(*window, url);
      QCOMPARE(forwardError(*window), QString());
      QCOMPARE(forwardSetting(), FromCore(url));
      TypePort(*window, Plug("logger1"));
      answerer.Plan(QStringLiteral("Yes"));
      Click(*window, "btnStart");
      QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 1), kRunMs);
      QTRY_VERIFY_WITH_TIMEOUT(
          Note(*window).contains(
              QStringLiteral("record: 1 line waits for the database: cannot reach the database")),
          kWaitMs);
      Shot(QStringLiteral("forward-waiting"));
      cluster.Resume();
      QTRY_VERIFY_WITH_TIMEOUT(!Note(*window).contains(QStringLiteral("for the database")), 40000);
      QCOMPARE(count(), 1L);

      // Away again at the close: the last try fails, and the box says what is left.
      cluster.Halt();
      answerer.Plan(QStringLiteral("Yes"));
      Click(*window, "btnStart");
      QTRY_VERIFY_WITH_TIMEOUT(AllEnded(*window, 2), kRunMs);
      window->close();
      QVERIFY(!window->isVisible());
      QCOMPARE(answerer.shown.size(), std::size_t{3});
      QCOMPARE(answerer.shown.back().sText,
               QStringLiteral("record: 1 line not yet in the database: it is sent by the next "
                              "run or by travik-record push"));
    }
    cluster.Resume();
    // The next window takes the setting, and sends what the last one left.
    const auto next = Open();
    QCOMPARE(next->findChild<QLineEdit*>(QStringLiteral("edtForward"))->text(), FromCore(url));
    QTRY_COMPARE_WITH_TIMEOUT(count(), 2L, kWaitMs);
    setUrl(*next, "");
    QCOMPARE(forwardSetting(), QString());
  }
};

int main(int argc, char* argv[]) {
  // The programs' settings and record of whoever runs the tests are not touched.
  QTemporaryDir settingsDir;
  qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
  const TVirtualDesktop desktop;
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  TestStationWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "StationWindowTest.moc"
