// The desktop program's update record: which file its command line chooses, one line per update
// with its repeats counted, the line of an update that ends in the pause before a repeat or as the
// program is closed, and a record that cannot be written.
#include <QApplication>
#include <QFile>
#include <QFloat16>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "record/uUpdateRecorder.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/Sha256Sum.h"
#include "ui/uMain.h"
#include "ui/uNotificationTexts.h"
#include "ui/uProtocol.h"

// QCOMPARE shows a JSON value as its text. (Its overload for qfloat16 is weighed against a JSON
// value's conversions, hence <QFloat16>: that type must be complete.)
namespace QTest {
template <>
char* toString(const nlohmann::json& value) {
  return qstrdup(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}
}  // namespace QTest

namespace {
using TJson = nlohmann::json;

// The member `key` of `object`; when it has none, a value equal to no other.
const TJson& Member(const TJson& object, const char* key) {
  static const TJson kMissing = TJson::value_t::discarded;
  const auto it = object.find(key);
  return it != object.end() ? *it : kMissing;
}

const QString kPort = QStringLiteral("/dev/ttyUSB0");
const QString kDone = QStringLiteral("Update Travik V1.06 succesfully completed.");

QList<TJson> ReadRecord(const QString& path) {
  QFile file(path);
  QList<TJson> lines;
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    TJson doc = TJson::parse(line.toStdString(), nullptr, false);
    if (doc.is_discarded()) qFatal("not JSON: %s", line.constData());
    lines << (doc.is_object() ? doc : TJson::object());
  }
  return lines;
}

// The notifications of a worker that identifies a logger in its boot loader and programs it.
void DeliverIdentification(TFakeWorkers& workers) {
  workers.Deliver(20, 51202);
  workers.Deliver(21, 0);
  workers.Deliver(22, 16);
  workers.Deliver(23, 18);
  workers.Deliver(24, 3);
  workers.Deliver(25, 26151);
  iSelectedImage = 1;  // as the worker's image selection leaves it
  workers.Deliver(26, 0);
}
}  // namespace

class TestUpdateRecord : public QObject {
  Q_OBJECT

 private:
  QString DefaultFile() const { return FState->filePath(QStringLiteral("travik/updates.jsonl")); }

  // Internal mode: "Update" starts without a question.
  TForms OpenRunning(TFakeWorkers& workers, const QStringList& switches) {
    ResetProgramState(true);
    FSysfs.AddTty(QStringLiteral("ttyUSB0"));
    TForms forms = MakeForms(switches, FSysfs.Root(), FDevDir.path());
    forms.frmMain->findChild<QPushButton*>(QStringLiteral("btnProg"))->click();
    if (workers.starts.size() != 1) qFatal("the update did not start");
    return forms;
  }

  TFakeSysfs FSysfs;
  QTemporaryDir FDevDir;
  QTemporaryDir FFiles;
  std::unique_ptr<QTemporaryDir> FState;

 private slots:
  void init() {
    FState = std::make_unique<QTemporaryDir>();
    qputenv("XDG_STATE_HOME", FState->path().toLocal8Bit());
  }

  void chosenFile_data() {
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QString>("file");  // relative to the scratch folder; empty: none written
    QTest::addColumn<bool>("defaultFile");
    QTest::newRow("default") << QStringList{} << QString() << true;
    QTest::newRow("record=") << QStringList{QStringLiteral("--record=%1/line 3/u.jsonl")}
                             << QStringLiteral("line 3/u.jsonl") << false;
    QTest::newRow("no-record") << QStringList{QStringLiteral("--no-record")} << QString() << false;
    QTest::newRow("first wins") << QStringList{QStringLiteral("--no-record"),
                                               QStringLiteral("--record=%1/u.jsonl")}
                                << QString() << false;
    // A path as a parameter of its own is no record option: it could be a switch.
    QTest::newRow("two parameters")
        << QStringList{QStringLiteral("--record"), QStringLiteral("%1/u.jsonl")} << QString()
        << true;
  }

  void chosenFile() {
    QFETCH(QStringList, switches);
    QFETCH(QString, file);
    QFETCH(bool, defaultFile);
    for (QString& s : switches) s.replace(QStringLiteral("%1"), FFiles.path());
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = OpenRunning(workers, switches);
    DeliverIdentification(workers);
    workers.Deliver(20, 26151);
    workers.Deliver(0, 0);

    QCOMPARE(ReadRecord(DefaultFile()).size(), defaultFile ? 1 : 0);
    if (!file.isEmpty()) QCOMPARE(ReadRecord(FFiles.filePath(file)).size(), 1);
    QVERIFY(!QFile::exists(FFiles.filePath(QStringLiteral("u.jsonl"))));
    QCOMPARE(forms.frmMain->StatusText(), kDone);
  }

  // One line for the update: a repeat after the pause, a repeat at once after a programming
  // error, then success.
  void oneLinePerUpdate() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = OpenRunning(workers, {});
    workers.Deliver(20, 26151);
    workers.Deliver(21, 0x0300);
    workers.Deliver(13, 0);
    QTRY_COMPARE_WITH_TIMEOUT(workers.starts.size(), size_t{2}, kRepeatPauseMs + 10000);
    QCOMPARE(ReadRecord(DefaultFile()).size(), 0);
    DeliverIdentification(workers);
    workers.Deliver(11, 7);
    workers.Deliver(10, 44);
    QCOMPARE(workers.starts.size(), size_t{3});
    DeliverIdentification(workers);
    workers.Deliver(20, 26151);
    workers.Deliver(0, 0);

    const QList<TJson> lines = ReadRecord(DefaultFile());
    QCOMPARE(lines.size(), 1);
    const TJson& line = lines[0];
    QCOMPARE(Member(line, "program"), TJson("travik-update-gui"));
    QCOMPARE(Member(line, "port"), TJson(kPort.toStdString()));
    QCOMPARE(Member(line, "repeats"), TJson(2));
    QCOMPARE(Member(line, "logger"), (TJson{{"class", 26151},
                                            {"boot_loader_version", 0},
                                            {"platform", 16},
                                            {"print", 18},
                                            {"info", 3},
                                            {"update_class", 26151},
                                            {"class_after_update", 26151}}));
    QCOMPARE(Member(Member(line, "image"), "version"), TJson("1.06"));
    QCOMPARE(Member(Member(line, "image"), "sha256"), TJson(Sha256Sum(EmbeddedHexFile())));
    QCOMPARE(Member(line, "outcome"), (TJson{{"final_code", 0},
                                             {"error_code", nullptr},
                                             {"text", kDone.toStdString()},
                                             {"success", true}}));
  }

  // "File": the line names the update file by its full path and the hash of its bytes as they
  // are on the disk (CR LF included), as `sha256sum` gives it.
  void updateFileIsNamedBySha256() {
    const QString path = FFiles.filePath(QStringLiteral("update.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        "bootloader=3\r\nbootloader version=0\r\nclass=26151\r\nversionH=1\r\nversionL=7\r\n"
        "platform=16\r\nprint=18\r\ndate=today\r\n:00000001FF\r\n");
    file.close();
    ResetProgramState(true);
    FSysfs.AddTty(QStringLiteral("ttyUSB0"));
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = MakeForms({QStringLiteral("f:+")}, FSysfs.Root(), FDevDir.path());
    forms.frmMain->SetFileChooser([&path](QWidget*, const QString&) { return path; });
    forms.frmMain->findChild<QPushButton*>(QStringLiteral("btnFile"))->click();
    QCOMPARE(workers.starts.size(), size_t{1});
    QCOMPARE(iSelectedImage.load(), 0);  // the file image, which the worker's selection keeps
    workers.Deliver(26, 0);
    workers.Deliver(0, 0);

    const QList<TJson> lines = ReadRecord(DefaultFile());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(Member(lines[0], "image"), (TJson{{"name", "Travik"},
                                               {"version", "1.07"},
                                               {"date", "today"},
                                               {"file", path.toStdString()},
                                               {"sha256", Sha256Sum(path.toStdString())}}));
  }

  // Closed in the pause before a repeat: the update ends there, as its last worker ended.
  void closedInTheRepeatPause() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = OpenRunning(workers, {});
    workers.Deliver(13, 0);
    answerer.Plan(QStringLiteral("Yes"));
    QVERIFY(forms.frmMain->close());
    const QList<TJson> lines = ReadRecord(DefaultFile());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(Member(lines[0], "outcome"),
             (TJson{{"final_code", 13},
                    {"error_code", 30},
                    {"text", "Repeat update because communication error!"},
                    {"success", false}}));
    QCOMPARE(Member(lines[0], "repeats"), TJson(0));
  }

  void closedWhileTheWorkerRuns_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("text");
    // The worker ended before it saw the cancel, with an outcome that would have been repeated.
    QTest::newRow("communication error")
        << 13 << 0 << 30 << QStringLiteral("Repeat update because communication error!");
    QTest::newRow("programming error") << 10 << 44 << 44 << QString();
    QTest::newRow("cancelled") << 10 << 20 << 20 << QStringLiteral("Process cancelled!");
  }

  // Closed while a worker runs: the window closes on the worker's final notification, and the
  // update's line is written then, whatever a repeat would have done.
  void closedWhileTheWorkerRuns() {
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(int, errorCode);
    QFETCH(QString, text);
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = OpenRunning(workers, {});
    answerer.Plan(QStringLiteral("Yes"));
    QVERIFY(!forms.frmMain->close());
    workers.Deliver(code, value);
    QVERIFY(!forms.frmMain->isVisible());
    QCOMPARE(workers.starts.size(), size_t{1});
    const QList<TJson> lines = ReadRecord(DefaultFile());
    QCOMPARE(lines.size(), 1);
    const TJson& outcome = Member(lines[0], "outcome");
    QCOMPARE(Member(outcome, "final_code"), TJson(code));
    QCOMPARE(Member(outcome, "error_code"), TJson(errorCode));
    if (!text.isEmpty()) QCOMPARE(Member(outcome, "text"), TJson(text.toStdString()));
    QCOMPARE(Member(outcome, "success"), TJson(false));
  }

  // The outcome is shown as always; the failed record is told after it in Report and status bar.
  void unwritableRecord() {
    QFile blocker(FFiles.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms =
        OpenRunning(workers, {QStringLiteral("--record=%1/updates.jsonl").arg(blocker.fileName())});
    workers.Deliver(10, 40);

    const QString told = QStringLiteral("Update record not written: ") + blocker.fileName();
    QVERIFY2(forms.frmMain->StatusText().startsWith(told), qPrintable(forms.frmMain->StatusText()));
    const QString report = forms.frmProtocol->Text();
    QVERIFY(report.contains(
        QStringLiteral(" -> Aborted because no update is available for this logger!")));
    QVERIFY(report.indexOf(QStringLiteral("-> ") + told) >
            report.indexOf(QStringLiteral("no update is available")));
    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(answerer.shown[0].sText,
             QStringLiteral("Aborted because no update is available for this logger!"));
    QVERIFY(!forms.frmMain->IsRunning());
  }
};

GUI_TEST_MAIN(TestUpdateRecord)
#include "GuiUpdateRecordTest.moc"
