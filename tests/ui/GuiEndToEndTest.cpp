// The real window, the real worker and the real port layer against the simulated logger on a
// pseudo-terminal: a complete update as the operator runs it, and closing in the middle of one.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFloat16>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/Ser2net.h"
#include "tests/support/Sha256Sum.h"
#include "tests/support/SimProcess.h"
#include "ui/uMain.h"
#include "ui/uProtocol.h"
#include "update/uTravikCommThread.h"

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

constexpr int kUpdateTimeoutMs = 50000;
const QString kTitle = QStringLiteral("Travik Firmware Update v2019-03-28");

QStringList ReadLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The one line of an update record file.
TJson OnlyRecordLine(const QString& path) {
  const QStringList lines = ReadLines(path);
  if (lines.size() != 1) return TJson::object();
  const TJson line = TJson::parse(lines[0].toLatin1().toStdString(), nullptr, false);
  return line.is_object() ? line : TJson::object();
}
}  // namespace

class TestGuiEndToEnd : public QObject {
  Q_OBJECT

 private:
  QString RecordFile() const { return FState->filePath(QStringLiteral("travik/updates.jsonl")); }

  TFakeSysfs FSysfs;
  QTemporaryDir FDevDir;
  QTemporaryDir FFiles;
  std::unique_ptr<QTemporaryDir> FState;  // the update record's folder, one per test

 private slots:
  void init() {
    FState = std::make_unique<QTemporaryDir>();
    qputenv("XDG_STATE_HOME", FState->path().toLocal8Bit());
    ResetProgramState(false);
    CommThreadClass = [](INotificationSink& hWindow, std::int32_t cmd, const std::string& sPort) {
      StartWorker<TTravikCommThread>(hWindow, cmd, sPort);
    };
  }
  void cleanup() { CommThreadClass = nullptr; }

  // Operator mode: the question answered, the whole image programmed, the outcome shown, the
  // update's line in the record, with the USB identity of the logger's port.
  void completeUpdate() {
    const QString imageOut = FFiles.filePath(QStringLiteral("programmed.hex"));
    const QString link = FFiles.filePath(QStringLiteral("ttyUSB5"));
    const QString sysfs = FSysfs.Root();
    SimProcess logger(TRAVIK_SIM_PATH,
                      {"--image-out", imageOut.toStdString(), "--link", link.toStdString(),
                       "--sysfs-root", sysfs.toStdString(), "--usb-serial", "GUI-0005"});
    TDialogAnswerer answerer;
    answerer.Plan(QStringLiteral("Yes"));
    const TForms forms = MakeForms({}, FSysfs.Root(), FDevDir.path());
    TfrmMain& main = *forms.frmMain;
    QStringList titles;
    connect(&main, &QWidget::windowTitleChanged, [&titles](const QString& t) { titles << t; });
    main.findChild<QComboBox*>(QStringLiteral("cbxPort"))->setEditText(link);

    main.findChild<QPushButton*>(QStringLiteral("btnProg"))->click();
    QVERIFY(main.IsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!main.IsWorkerAlive() && answerer.shown.size() == 2, kUpdateTimeoutMs);

    const QString done = QStringLiteral("Update Travik V1.06 succesfully completed.");
    QCOMPARE(answerer.shown[1].sTitle, QStringLiteral("Information"));
    QCOMPARE(answerer.shown[1].sText, done);
    QCOMPARE(main.StatusText(), done);
    QVERIFY(!main.IsRunning());
    QCOMPARE(main.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value(), 100);
    QCOMPARE(main.windowTitle(), kTitle);
    QVERIFY(titles.contains(QStringLiteral("98%")));  // the last percentage of 502 lines
    const QString report = forms.frmProtocol->Text();
    for (const char* line :
         {" -> Start at serial port \"", " -> Class 26151 [Travik]", " -> Platform 16 [F5328 B]",
          " -> Print 18 [A9b]", " -> Update Travik V1.06, A9b, BL3.0", " -> Vector table is saved.",
          " -> Vector table is programmed.", " -> Progress 98%"}) {
      QVERIFY2(report.contains(QString::fromUtf8(line)), line);
    }
    QVERIFY(report.endsWith(QStringLiteral(" -> ") + done));

    const TJson record = OnlyRecordLine(RecordFile());
    QCOMPARE(Member(record, "program"), TJson("travik-update-gui"));
    QCOMPARE(Member(record, "port"), TJson(link.toStdString()));
    QCOMPARE(Member(record, "usb"), (TJson{{"vendor_id", "0403"},
                                           {"product_id", "6001"},
                                           {"serial", "GUI-0005"},
                                           {"path", "1-" + std::to_string(logger.Pid())}}));
    QCOMPARE(Member(record, "logger"), (TJson{{"class", 26151},
                                              {"boot_loader_version", 0},
                                              {"platform", 16},
                                              {"print", 18},
                                              {"info", 0},
                                              {"update_class", 26151},
                                              {"class_after_update", 26151}}));
    // The built-in image, named by the hash of the HEX file it is built from.
    QCOMPARE(Member(record, "image"), (TJson{{"name", "Travik"},
                                             {"version", "1.06"},
                                             {"date", EmbeddedImageHeader.orv_date},
                                             {"file", nullptr},
                                             {"sha256", Sha256Sum(EmbeddedHexFile())}}));
    QCOMPARE(Member(record, "outcome"), (TJson{{"final_code", 0},
                                               {"error_code", nullptr},
                                               {"text", done.toStdString()},
                                               {"success", true}}));
    QCOMPARE(Member(record, "repeats"), TJson(0));
    const TJson& duration = Member(record, "duration_ms");
    QVERIFY(duration.is_number_integer() && duration.get<std::int64_t>() > 0);

    // The logger holds every data line of the embedded image.
    logger.Stop();
    QStringList programmed = ReadLines(imageOut);
    QStringList sent;
    for (int i = 0; i + 1 < kEmbeddedImageLineCount; ++i) {
      sent << QString::fromLatin1(EmbeddedImageLines[i]);
    }
    programmed.sort();
    sent.sort();
    QCOMPARE(programmed, sent);
  }

  // A logger behind a serial server: the operator types its address into "Comport" and updates it
  // as a local one; the report and the record name the address, and no USB device.
  void updateThroughSerialServer() {
    SimProcess logger(TRAVIK_SIM_PATH, {"--baud", "115200"});
    const TTempDir serverDir;
    const TSer2net server(serverDir.Path(), logger.PortPath());
    const QString url = QString::fromStdString(server.Rfc2217Url());
    TDialogAnswerer answerer;
    answerer.Plan(QStringLiteral("Yes"));
    const TForms forms = MakeForms({}, FSysfs.Root(), FDevDir.path());
    TfrmMain& main = *forms.frmMain;
    auto* port = main.findChild<QComboBox*>(QStringLiteral("cbxPort"));
    port->clearEditText();
    QTest::keyClicks(port, url);
    QCOMPARE(port->currentText(), url);

    main.findChild<QPushButton*>(QStringLiteral("btnProg"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!main.IsWorkerAlive() && answerer.shown.size() == 2, kUpdateTimeoutMs);
    const QString done = QStringLiteral("Update Travik V1.06 succesfully completed.");
    QCOMPARE(answerer.shown[1].sText, done);
    QVERIFY(forms.frmProtocol->Text().contains(QStringLiteral(" -> Start at serial port \"") + url +
                                               QStringLiteral("\"")));
    const TJson record = OnlyRecordLine(RecordFile());
    QCOMPARE(Member(record, "port"), TJson(url.toStdString()));
    QCOMPARE(Member(record, "usb"), TJson(nullptr));
    QCOMPARE(Member(Member(record, "outcome"), "success"), TJson(true));
  }

  // Another program holds the port open without any lock: the update is refused, and the
  // Information window, the status bar and the report name the holder.
  void portHeldByAnotherProgram() {
    SimProcess logger(TRAVIK_SIM_PATH, {});
    TChildProcess holder(HoldOpen(logger.PortPath()));
    TDialogAnswerer answerer;
    SetInternSetting(true);
    const TForms forms = MakeForms({}, FSysfs.Root(), FDevDir.path());
    TfrmMain& main = *forms.frmMain;
    const QString port = QString::fromStdString(logger.PortPath());
    main.findChild<QComboBox*>(QStringLiteral("cbxPort"))->setEditText(port);
    main.findChild<QPushButton*>(QStringLiteral("btnProg"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!main.IsWorkerAlive() && answerer.shown.size() == 1, kUpdateTimeoutMs);

    const QString text =
        QStringLiteral("Aborted because serial port \"%1\" is not ready!").arg(port);
    const QString held =
        QStringLiteral("%1: held by sleep, process %2").arg(port).arg(holder.Pid());
    QCOMPARE(answerer.shown[0].sTitle, QStringLiteral("Information"));
    QCOMPARE(answerer.shown[0].sText, text + QLatin1Char('\n') + held);
    QCOMPARE(main.StatusText(), text + QLatin1Char(' ') + held);
    QVERIFY(forms.frmProtocol->Text().endsWith(QStringLiteral(" -> ") + text + QLatin1Char(' ') +
                                               held));
    QVERIFY(!main.IsRunning());
  }

  // Closing during the programming: after "Yes" the worker stops at its next try and only then
  // does the window go. The logger takes the time of a fast line, so the programming lasts.
  void closeWhileProgramming() {
    SimProcess logger(TRAVIK_SIM_PATH, {"--baud", "115200"});
    TDialogAnswerer answerer;
    SetInternSetting(true);
    const TForms forms = MakeForms({}, FSysfs.Root(), FDevDir.path());
    TfrmMain& main = *forms.frmMain;
    main.findChild<QComboBox*>(QStringLiteral("cbxPort"))
        ->setEditText(QString::fromStdString(logger.PortPath()));
    main.findChild<QPushButton*>(QStringLiteral("btnProg"))->click();
    auto* progress = main.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() >= 10, kUpdateTimeoutMs);

    answerer.Plan(QStringLiteral("Yes"));
    QVERIFY(!main.close());
    QVERIFY(bCancel);
    QTRY_VERIFY_WITH_TIMEOUT(!main.isVisible(), kUpdateTimeoutMs);
    QVERIFY(!main.IsWorkerAlive());
    QCOMPARE(answerer.shown.size(), size_t{1});
    QVERIFY(!forms.frmProtocol->Text().contains(QStringLiteral("Vector table is programmed.")));
    // The update ended as cancelled, and the record says so.
    const TJson outcome = Member(OnlyRecordLine(RecordFile()), "outcome");
    QCOMPARE(Member(outcome, "final_code"), TJson(10));
    QCOMPARE(Member(outcome, "error_code"), TJson(20));
    QCOMPARE(Member(outcome, "text"), TJson("Process cancelled!"));
  }
};

GUI_TEST_MAIN(TestGuiEndToEnd)
#include "GuiEndToEndTest.moc"
