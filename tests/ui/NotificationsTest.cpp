// The main window's reaction to every notification of a worker: report line, status text,
// Information window, beep, progress, idle state and the two repeats.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "link/uRS232.h"
#include "tests/support/GuiTestSupport.h"
#include "ui/uMain.h"
#include "ui/uNotificationTexts.h"
#include "ui/uProtocol.h"

namespace {
const QString kTitle = QStringLiteral("Travik Firmware Update v2019-03-28");
const QString kPort = QStringLiteral("/dev/ttyUSB3");
const QString kStart = QStringLiteral("Start at serial port \"/dev/ttyUSB3\"");
const QString kRepeat = QStringLiteral("Repeat update because communication error!");

// Where a text goes.
enum TShownIn { R = 1, S = 2, W = 4 };

// The report lines without their time stamps.
QStringList ReportTexts(const TfrmProtocol& report) {
  QStringList texts;
  // Skipping empty parts drops the piece that a trailing line break would leave.
  for (const QString& line : report.Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // The literal serves only for its length: 8 characters of time and 4 of arrow, so 12 are cut
    // whatever the time was.
    texts << line.mid(QStringLiteral("hh-nn-ss -> ").size());
  }
  return texts;
}
}  // namespace

class TestNotifications : public QObject {
  Q_OBJECT

 private:
  struct TRun {
    TForms forms;
    int beeps = 0;
  };

  // An update running on kPort in internal mode, started by "Update"; iSelectedImage = 1, the
  // image an update of the embedded images selects.
  std::unique_ptr<TRun> Start(TFakeWorkers& workers) {
    ResetProgramState(true);
    auto run = std::make_unique<TRun>();
    run->forms = MakeForms({}, FSysfs.Root(), FDevDir.path());
    // The lambda keeps the raw address of the TRun, which is why the run lives on the heap:
    // returning the unique_ptr hands over the pointer while the counter stays where it is.
    run->forms.frmMain->SetBeep([raw = run.get()] { ++raw->beeps; });
    // No port is added to FSysfs, so the port is entered as text instead of being chosen from the
    // list.
    run->forms.frmMain->findChild<QComboBox*>(QStringLiteral("cbxPort"))->setEditText(kPort);
    run->forms.frmMain->findChild<QPushButton*>(QStringLiteral("btnProg"))->click();
    // With fake workers the test has to choose the image itself, and does so after the click so
    // that nothing done at the start can replace it.
    iSelectedImage = 1;
    // QVERIFY would return without a value, which does not compile in a function that returns one,
    // so a failed start ends the program here.
    if (workers.starts.size() != 1) qFatal("the update did not start");
    return run;
  }

  int Progress(const TRun& run) const {
    return run.forms.frmMain->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value();
  }

  TFakeSysfs FSysfs;
  QTemporaryDir FDevDir;

 private slots:
  // Qt Test pairs this with reaction() by the _data suffix and runs that slot once per row. The
  // names and types fetched there must match these columns.
  void reaction_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");  // empty: nothing shown
    QTest::addColumn<int>("shownIn");
    QTest::addColumn<bool>("final");  // beep and idle
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("title");

    // The defaults describe a notification that leaves the update running: no beep, the bar still
    // at 0 and the title unchanged.
    const auto row = [](const char* name, int code, int value, const char* text, int shownIn,
                        bool final = false, int progress = 0, const QString& title = kTitle) {
      // The values are taken by position, so their order must be that of the addColumn calls
      // above.
      QTest::newRow(name) << code << value << QString::fromUtf8(text) << shownIn << final
                          << progress << title;
    };
    const auto error = [&row](const char* name, int value, const char* text, int shownIn) {
      row(name, 10, value, text, shownIn, true);
    };

    // The final column is false although the run ends, because it also demands a beep and success
    // makes none. reaction() adds the idle state for code 0 itself.
    row("0 done", 0, 0, "Update Travik V1.06 succesfully completed.", R | S | W, false, 100);
    row("1 progress", 1, 57, "Progress 57%", R, false, 57, QStringLiteral("57%"));
    row("1 progress 0", 1, 0, "Progress 0%", R, false, 0, QStringLiteral("0%"));
    row("11 echo differs", 11, 12, "Aborted because programming error at line 12 !", R | S);
    row("12 conversion", 12, 7, "Aborted because conversion error at line  7 !", R);
    row("20 class", 20, 51201, "Class 51201 [BL2]", R);
    row("20 unknown class", 20, 1, "Class 1 [?]", R);
    row("21 version 3.0", 21, 0x0300, "Version 3.0", R);
    row("21 version 1.10", 21, 0x010A, "Version 1.10", R);
    row("22 platform", 22, 16, "Platform 16 [F5328 B]", R);
    row("22 platform unknown", 22, 65535, "Platform 65535 [?]", R);
    row("23 print", 23, 18, "Print 18 [A9b]", R);
    row("24 info", 24, 3, "Info 3", R);
    row("25 update class", 25, 26151, "Update class 26151 [Travik]", R);
    row("26 programming", 26, 0, "Update Travik V1.06, A9b, BL3.0", R | S);
    row("27 check image", 27, 1, "Check Travik V1.06, A9b, BL3.0", R);
    row("31 format", 31, 0, "Format..", R | S);
    row("40 saved", 40, 0, "Vector table is saved.", R);
    row("40 programmed", 40, 1, "Vector table is programmed.", R);
    row("40 other value", 40, 2, "", 0);
    row("2 ignored", 2, 5, "", 0);
    row("14 ignored", 14, 0, "", 0);
    row("30 ignored", 30, 0, "", 0);
    row("negative ignored", -1, 0, "", 0);

    error("error 0", 0, "Fatal Exception has occurred!", R | S | W);
    error("error 10", 10, "Aborted because serial port \"/dev/ttyUSB3\" is not ready!", R | S | W);
    error("error 11", 11, "Aborted because error when reading/writing to serial port!", R | S | W);
    error("error 20", 20, "Process cancelled!", R | S | W);
    error("error 40", 40, "Aborted because no update is available for this logger!", R | S | W);
    error("error 41", 41, "Aborted because the logger is not ready!", R | S | W);
    error("error 42", 42, "Aborted because last line is wrong !", R | S | W);
    error("error 43", 43, "Aborted because conversion error!", W);
    // Error 44 has no row here because it starts a second worker, and reaction() accepts exactly
    // one start. Like notification 13, it has a test of its own.
    error("error 45", 45, "Update was not successfull!", R | S | W);
    error("error 46", 46, "Aborted because the logger transmitted an invalid answer!", R | S | W);
    error("error 47", 47, "There is no update available or the logger has another update ID!",
          R | S | W);
    error("error 50 (no row)", 50, "Fatal Exception has occurred!", R | S | W);
    error("error 60", 60, "Format was not successfull!", R | S | W);
    error("error 70", 70, "Only read update info!", R | S | W);
  }

  // Each row of both tables, one notification on a running update.
  void reaction() {
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(int, shownIn);
    QFETCH(bool, final);
    QFETCH(int, progress);
    QFETCH(QString, title);

    TFakeWorkers workers;
    // Has to exist before a notification is delivered: it records the Information windows, which
    // would otherwise wait for a click.
    TDialogAnswerer answerer;
    const std::unique_ptr<TRun> run = Start(workers);
    TfrmMain& main = *run->forms.frmMain;

    // The checks below follow without waiting, so they rely on Deliver returning after the window
    // has reacted. Post, used further down, needs the event loop to run first.
    workers.Deliver(code, value);

    // Error 10 also says why the port cannot be opened, as the port layer tells it now: on a line
    // of its own in the Information window.
    QString window = text;
    if (code == 10 && value == 10) {
      const QString problem = QString::fromStdString(SerialPortProblem(main.Port()));
      QVERIFY(!problem.isEmpty());
      // Report and status take the reason on the same line. A line break in the report would make
      // ReportTexts see two entries, the second one cut by 12 characters.
      text += QLatin1Char(' ') + problem;
      window += QLatin1Char('\n') + problem;
    }
    QStringList report = {kStart};
    if ((shownIn & R) != 0) report << text;
    QCOMPARE(ReportTexts(*run->forms.frmProtocol), report);
    // A notification without a status text must leave the previous one standing, here the start
    // text.
    QCOMPARE(main.StatusText(), (shownIn & S) != 0 ? text : kStart);
    if ((shownIn & W) != 0) {
      // QCOMPARE leaves the function when it fails, so shown[0] is not read from an empty list.
      QCOMPARE(answerer.shown.size(), size_t{1});
      QCOMPARE(answerer.shown[0].sTitle, QStringLiteral("Information"));
      QCOMPARE(answerer.shown[0].sText, window);
    } else {
      QVERIFY(answerer.shown.empty());
    }
    const bool idle = final || code == 0;
    QCOMPARE(run->beeps, final ? 1 : 0);
    QCOMPARE(main.IsRunning(), !idle);
    QCOMPARE(Progress(*run), progress);
    QCOMPARE(main.windowTitle(), title);
    QCOMPARE(workers.starts.size(), size_t{1});
  }

  // The title shows the progress until the window is idle again.
  void titleFollowsProgress() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const std::unique_ptr<TRun> run = Start(workers);
    for (const int percent : {3, 40, 99}) {
      workers.Deliver(1, percent);
      QCOMPARE(run->forms.frmMain->windowTitle(), QStringLiteral("%1%").arg(percent));
    }
    // Going idle brings the title back but leaves the bar at 100, so the two must not be reset
    // together.
    workers.Deliver(0, 0);
    QCOMPARE(run->forms.frmMain->windowTitle(), kTitle);
    QCOMPARE(Progress(*run), 100);
  }

  // Notifications posted from a worker thread arrive in the order posted.
  void postedFromAnotherThreadInOrder() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const std::unique_ptr<TRun> run = Start(workers);
    std::thread worker([&workers] {
      for (int percent = 1; percent <= 99; ++percent) workers.Post(1, percent);
      workers.Post(0, 0);
    });
    // join() runs no event loop, so all 100 notifications are posted before the window handles
    // them. The wait below then runs the loop until the last one, code 0, has made the window
    // idle.
    worker.join();
    QTRY_VERIFY(!run->forms.frmMain->IsRunning());
    QStringList expected = {kStart};
    for (int percent = 1; percent <= 99; ++percent)
      expected << QStringLiteral("Progress %1%").arg(percent);
    expected << QStringLiteral("Update Travik V1.06 succesfully completed.");
    QCOMPARE(ReportTexts(*run->forms.frmProtocol), expected);
  }

  // Error 44: idle, beep, report and status, then at once a new worker with a cleared cancel.
  void repeatAtOnceAfterProgrammingError() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const std::unique_ptr<TRun> run = Start(workers);
    TfrmMain& main = *run->forms.frmMain;
    // Code 11 only reports the line, 4 here, and the update goes on running; the repeat comes from
    // error 44.
    workers.Deliver(11, 4);
    // Set directly to leave an old request behind. If the restart did not clear it, the repeated
    // worker would begin already cancelled.
    bCancel = true;

    workers.Deliver(10, 44);

    // Deliver returns with the window running again, so the idle state between the two workers can
    // no longer be observed, but its beep can.
    QCOMPARE(run->beeps, 1);
    QVERIFY(answerer.shown.empty());
    QCOMPARE(workers.starts.size(), size_t{2});
    QCOMPARE(workers.starts[1].cmd, 0);
    QCOMPARE(workers.starts[1].sPort, kPort.toStdString());
    QCOMPARE(bCancel.load(), false);
    QVERIFY(main.IsRunning());
    QCOMPARE(ReportTexts(*run->forms.frmProtocol),
             (QStringList{kStart, QStringLiteral("Aborted because programming error at line 4 !"),
                          QStringLiteral("Repeat because programming error!"), kStart}));
    QCOMPARE(main.StatusText(), kStart);
  }

  void repeatAfterPause_data() {
    QTest::addColumn<bool>("cancelBefore");  // while the worker still ran
    QTest::addColumn<bool>("cancelDuring");  // during the pause
    QTest::newRow("no cancel") << false << false;
    QTest::newRow("cancel before the pause") << true << false;
    QTest::newRow("cancel during the pause") << false << true;
  }

  // Notification 13: status and report, the running state kept through a pause of 1,500 ms that
  // does not block the window, then a new worker; a cancel asked for meanwhile reaches it.
  void repeatAfterPause() {
    QFETCH(bool, cancelBefore);
    QFETCH(bool, cancelDuring);
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const std::unique_ptr<TRun> run = Start(workers);
    TfrmMain& main = *run->forms.frmMain;
    auto* cancel = main.findChild<QPushButton*>(QStringLiteral("btnCancel"));
    // Moves the bar away from 0, so that the last check proves that the restart puts it back.
    workers.Deliver(1, 30);
    if (cancelBefore) cancel->click();

    // Started before the notification is delivered, so the measured time includes the whole pause.
    // Started afterwards it could read slightly less than the pause and fail a correct run.
    QElapsedTimer pause;
    pause.start();
    workers.Deliver(13, 0);

    QCOMPARE(main.StatusText(), kRepeat);
    QVERIFY(main.IsRunning());
    QVERIFY(cancel->isVisible());
    // Had the window slept through the pause inside Deliver, the second worker would already be
    // counted here.
    QCOMPARE(workers.starts.size(), size_t{1});
    QCOMPARE(run->beeps, 0);
    if (cancelDuring) {
      // A third of 1,500 ms puts the click 500 ms into the pause, well clear of both ends.
      QTest::qWait(kRepeatPauseMs / 3);
      QCOMPARE(workers.starts.size(), size_t{1});
      cancel->click();
    }

    // The upper limit is ten times the pause, 15 s, to allow for a slow machine; the lower limit
    // is checked by the timer on the next line.
    QTRY_COMPARE_WITH_TIMEOUT(workers.starts.size(), size_t{2}, 10 * kRepeatPauseMs);
    QVERIFY(pause.elapsed() >= kRepeatPauseMs);
    QCOMPARE(workers.starts[1].cmd, 0);
    QCOMPARE(workers.starts[1].sPort, kPort.toStdString());
    // Unlike the repeat after error 44, this one keeps the flag, so a request made before or
    // during the pause is not lost.
    QCOMPARE(bCancel.load(), cancelBefore || cancelDuring);
    QVERIFY(main.IsRunning());
    QVERIFY(answerer.shown.empty());
    QCOMPARE(ReportTexts(*run->forms.frmProtocol),
             (QStringList{kStart, QStringLiteral("Progress 30%"), kRepeat, kStart}));
    QCOMPARE(Progress(*run), 0);
  }
};

// The class is declared in a source file, so its generated moc code is included at the end, where
// the complete class is known.
GUI_TEST_MAIN(TestNotifications)
#include "NotificationsTest.moc"
