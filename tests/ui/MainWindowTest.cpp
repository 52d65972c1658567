// The main window: the three modes, the prompts, the running state, closing, the docked Report
// window and the update-file paths.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "tests/support/GuiTestSupport.h"
#include "ui/uInfo.h"
#include "ui/uMain.h"
#include "ui/uNotificationTexts.h"
#include "ui/uProtocol.h"

namespace {
// The texts here are compared whole with what the windows show, line breaks included, so a
// reworded message has to be changed in both places.
const QString kSavePrompt =
    QStringLiteral("Do you save your measurements ?\nDo you really continue without saving ?");
const QString kFormatPrompt =
    QStringLiteral("This update clears all measurements!\nDo you really continue ?");
const QString kClosePrompt =
    QStringLiteral("The update is not finished!\nDo you really close the program ?");
const QString kTitle = QStringLiteral("Travik Firmware Update v2019-03-28");
const QString kClosingText = QStringLiteral("The program closes once the logger has stopped.");
const QString kPort = QStringLiteral("/dev/ttyUSB0");
}  // namespace

// Program state lives in globals such as bCancel, iFileMode and iSelectedImage, so a test resets
// it before it creates windows. TFakeWorkers stands in for the update thread: it records the
// starts, and Deliver hands the window a notification as a worker would. TDialogAnswerer records
// the dialogs shown and gives the planned answers, so a click that opens a modal box still
// returns. Where the fakes are declared before the forms, C++ destroys the windows first.
class TestMainWindow : public QObject {
  Q_OBJECT

 private:
  // The search goes through the whole object tree below the main window, so it finds actions as
  // well as widgets. A wrong name ends the run in qFatal, which is why callers use the result
  // without a null check.
  template <class T>
  T* Find(const TForms& forms, const char* name) {
    T* widget = forms.frmMain->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
  }

  // Creates the windows in the given mode on a device tree with one USB serial port.
  TForms Open(bool bInternal, const QStringList& switches) {
    // The reset comes first because globals keep their values from one test function to the next.
    ResetProgramState(bInternal);
    FSysfs.AddTty(QStringLiteral("ttyUSB0"));
    return MakeForms(switches, FSysfs.Root(), FDevDir.path());
  }

  // Internal mode: "Update" starts without a question.
  TForms OpenRunning(TFakeWorkers& workers) {
    // The caller creates the fake workers first, so that the click already meets them. The check
    // uses qFatal because QVERIFY leaves through a plain return, which does not fit a function
    // that returns the forms.
    TForms forms = Open(true, {});
    Find<QPushButton>(forms, "btnProg")->click();
    if (workers.starts.size() != 1) qFatal("the update did not start");
    return forms;
  }

  // WriteOnly truncates, so a second call with the same name replaces the content. The QFile
  // closes when the function returns, so the data is on disk before the caller uses the path.
  QString WriteFile(const QString& name, const QByteArray& content) {
    const QString path = FFiles.path() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    return path;
  }

  // Qt Test runs all test functions on one object, so these folders and the fake device tree are
  // shared by them; the temporary folders are deleted with the object.
  TFakeSysfs FSysfs;
  QTemporaryDir FDevDir;
  QTemporaryDir FFiles;

 private slots:
  // Each row gives the access value and switches as input and the look and prompt as expected
  // result. The expected fileMode is 0 without internal access, 1 for internal and 2 for internal
  // with "File" offered.
  void modes_data() {
    QTest::addColumn<int>("intern");  // the stored access value; 0 = no setting
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<QRect>("progPlace");
    QTest::addColumn<QRect>("filePlace");  // null: "File" hidden
    QTest::addColumn<QString>("prompt");   // empty: none
    QTest::addColumn<QString>("status");

    // Without "File" the "Update" button fills x 50 to 189. With it, two buttons 69 wide stand at
    // 50 and 127, which leaves a gap of 8 (50 + 69 = 119) and ends at 196, still left of "Close"
    // at 250.
    const QRect wide(50, 107, 139, 41);
    const QStringList internalSwitches = {QStringLiteral("cc:-"),   QStringLiteral("cf:-"),
                                          QStringLiteral("cp:-"),   QStringLiteral("ci:-"),
                                          QStringLiteral("upid:5"), QStringLiteral("f:+")};
    QTest::newRow("operator") << 0 << QStringList() << 0 << wide << QRect() << kSavePrompt
                              << QString();
    // The same list is used again for the internal row, so the two rows differ only in the access
    // value: here all checks must stay on and "File" must stay hidden.
    QTest::newRow("operator ignores internal switches")
        << 0 << internalSwitches << 0 << wide << QRect() << kSavePrompt << QString();
    // A stored value other than the access value counts like no setting at all, so f:+ has no
    // effect.
    QTest::newRow("wrong access value") << 1234 << QStringList{QStringLiteral("f:+")} << 0 << wide
                                        << QRect() << kSavePrompt << QString();
    // mf:+ works without internal access: the question about clearing replaces the one about
    // saving, and the status bar shows "F".
    QTest::newRow("operator mf:+") << 0 << QStringList{QStringLiteral("mf:+")} << 0 << wide
                                   << QRect() << kFormatPrompt << QStringLiteral("F");
    QTest::newRow("internal") << InternAccessValue() << QStringList() << 1 << wide << QRect()
                              << QString() << QString();
    QTest::newRow("internal honours its switches")
        << InternAccessValue() << internalSwitches << 2 << QRect(50, 107, 69, 41)
        << QRect(127, 107, 69, 41) << QString() << QString();
    QTest::newRow("internal f:-") << InternAccessValue() << QStringList{QStringLiteral("f:-")} << 1
                                  << wide << QRect() << QString() << QString();
    // Internal mode normally starts without a question; mf:+ brings the question back.
    QTest::newRow("internal mf:+") << InternAccessValue() << QStringList{QStringLiteral("mf:+")}
                                   << 1 << wide << QRect() << kFormatPrompt << QStringLiteral("F");
    // The capital F is deliberate input: the switch must work in either letter case and give the
    // same layout as f:+.
    QTest::newRow("file mode") << InternAccessValue() << QStringList{QStringLiteral("F:+")} << 2
                               << QRect(50, 107, 69, 41) << QRect(127, 107, 69, 41) << QString()
                               << QString();
    QTest::newRow("file mode mf:+")
        << InternAccessValue() << QStringList{QStringLiteral("f:+"), QStringLiteral("mf:+")} << 2
        << QRect(50, 107, 69, 41) << QRect(127, 107, 69, 41) << kFormatPrompt
        << QStringLiteral("F");
  }

  // On a line PC under the policy internal mode with f:+ offers no update file: the desktop
  // program updates the built-in image only.
  void noFileUnderThePolicy() {
    const QTemporaryDir system;
    QDir(system.path()).mkpath(QStringLiteral("Belvanta"));
    QFile policy(system.filePath(QStringLiteral("Belvanta/Orv.conf")));
    QVERIFY(policy.open(QIODevice::WriteOnly));
    policy.write("[Station]\nJobFolder=/srv/travik/jobs\n");
    // Closing flushes the text to disk; the windows created below are to find the complete file.
    policy.close();
    qputenv("TRAVIK_SYSTEM_SETTINGS_DIR", system.path().toLocal8Bit());
    // A failing QVERIFY or QCOMPARE returns early, so the variable is removed by a guard; left
    // set, it would put the following tests under the policy as well. The guard is declared before
    // the forms and therefore runs after they are gone.
    const auto unset = qScopeGuard([] { qunsetenv("TRAVIK_SYSTEM_SETTINGS_DIR"); });
    ResetProgramState(false);
    SetInternSetting(true, InternAccessValue());
    FSysfs.AddTty(QStringLiteral("ttyUSB0"));
    TFakeWorkers workers;
    const TForms forms = MakeForms({QStringLiteral("f:+")}, FSysfs.Root(), FDevDir.path());
    // The policy keeps the mode at plain internal although f:+ is given and the access value is
    // right. The read-info box stays, so only the file functions are withdrawn.
    QCOMPARE(iFileMode, kFileModeInternal);
    // isVisibleTo asks whether the button would show together with the main window, so the answer
    // does not depend on that window being on screen.
    QVERIFY(!Find<QPushButton>(forms, "btnFile")->isVisibleTo(forms.frmMain.get()));
    QVERIFY(!Find<QAction>(forms, "menInfoFile")->isVisible());
    QVERIFY(Find<QCheckBox>(forms, "chkReadInfoOnly")->isVisibleTo(forms.frmMain.get()));
  }

  // Visibility, widths and places of each mode, and the question asked before "Update".
  void modes() {
    QFETCH(int, intern);
    QFETCH(QStringList, switches);
    QFETCH(int, fileMode);
    QFETCH(QRect, progPlace);
    QFETCH(QRect, filePlace);
    QFETCH(QString, prompt);
    QFETCH(QString, status);

    ResetProgramState(false);
    // The first argument says whether a setting is stored at all, so a row with 0 tests the
    // missing setting and not a stored zero.
    SetInternSetting(intern != 0, intern);
    FSysfs.AddTty(QStringLiteral("ttyUSB0"));
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = MakeForms(switches, FSysfs.Root(), FDevDir.path());
    TfrmMain& main = *forms.frmMain;
    // Taken from the expected mode of the row, not from the global, so a wrong iFileMode cannot
    // adjust the expectations that follow.
    const bool internal = fileMode > 0;

    QCOMPARE(iFileMode, fileMode);
    // A switch counts only if the row is internal and lists it. For "operator ignores internal
    // switches" the list holds cc:-, but internal is false, so honoured gives false and
    // bCheckClass must still be true.
    const auto honoured = [&](const char* sw) {
      return internal && switches.contains(QString::fromLatin1(sw));
    };
    QCOMPARE(bCheckClass, !honoured("cc:-"));
    QCOMPARE(bCheckTargetModel, !honoured("cf:-"));
    QCOMPARE(bCheckPlatform, !honoured("cp:-"));
    QCOMPARE(bCheckInfo, !honoured("ci:-"));
    QCOMPARE(bUpdateIdSet, honoured("upid:5"));
    QCOMPARE(main.windowTitle(), kTitle);
    QCOMPARE(Find<QCheckBox>(forms, "chkReadInfoOnly")->isVisibleTo(&main), internal);
    QCOMPARE(Find<QCheckBox>(forms, "chkReadInfoOnly")->isChecked(), false);
    QCOMPARE(forms.frmProtocol->isVisible(), internal);
    QCOMPARE(Find<QPushButton>(forms, "btnProg")->geometry(), progPlace);
    QCOMPARE(Find<QPushButton>(forms, "btnFile")->isVisibleTo(&main), !filePlace.isNull());
    QCOMPARE(Find<QAction>(forms, "menInfoFile")->isVisible(), !filePlace.isNull());
    if (!filePlace.isNull()) QCOMPARE(Find<QPushButton>(forms, "btnFile")->geometry(), filePlace);
    QCOMPARE(Find<QPushButton>(forms, "btnClose")->geometry(), QRect(250, 107, 139, 41));
    QCOMPARE(main.StatusText(), status);

    // Client area: the panel and the status bar, 444 wide, nothing between them; fixed size.
    const int menuHeight = main.menuBar()->height();
    // The menu height depends on style and font, so it is read from the window; the rest is fixed:
    // 201 for the panel plus 19 for the status bar gives the 220 in the size below. Equal minimum
    // and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(main.centralWidget()->geometry(), QRect(0, menuHeight, 444, 201));
    QCOMPARE(main.statusBar()->geometry(), QRect(0, menuHeight + 201, 444, 19));
    QCOMPARE(main.size(), QSize(444, menuHeight + 220));
    QCOMPARE(main.minimumSize(), main.maximumSize());

    // First "Update": answered "No" when asked, so only an unasked update starts.
    answerer.Plan(QStringLiteral("No"));
    Find<QPushButton>(forms, "btnProg")->click();
    if (prompt.isEmpty()) {
      QVERIFY(answerer.shown.empty());
      QCOMPARE(workers.starts.size(), size_t{1});
      return;
    }
    // The "No" was used up: one dialog, no worker, and the window is idle, so the button can be
    // pressed again.
    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(answerer.shown[0].sTitle, QStringLiteral("Confirm"));
    QCOMPARE(answerer.shown[0].sText, prompt);
    QCOMPARE(answerer.shown[0].buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    QVERIFY(workers.starts.empty());
    QVERIFY(!main.IsRunning());

    // The question is asked anew at the second click, which makes two dialogs in total but only
    // one start.
    answerer.Plan(QStringLiteral("Yes"));
    Find<QPushButton>(forms, "btnProg")->click();
    QCOMPARE(answerer.shown.size(), size_t{2});
    QCOMPARE(workers.starts.size(), size_t{1});
  }

  // The focus chain is a ring, so the walk starts at the port box and ends when it comes back to
  // it. Widgets that are not in the expected list, such as inner parts of a combo box, are passed
  // over; the order of the others is what counts.
  void tabOrder() {
    const TForms forms = Open(true, {QStringLiteral("f:+")});
    const QStringList expected = {QStringLiteral("cbxPort"),        QStringLiteral("ProgressBar1"),
                                  QStringLiteral("btnProg"),        QStringLiteral("btnCancel"),
                                  QStringLiteral("btnClose"),       QStringLiteral("btnFile"),
                                  QStringLiteral("chkReadInfoOnly")};
    QStringList order;
    QWidget* first = Find<QWidget>(forms, "cbxPort");
    QWidget* widget = first;
    // The test stands at the end of the loop because the walk starts on the very widget that ends
    // it.
    do {
      if (expected.contains(widget->objectName()) && !order.contains(widget->objectName())) {
        order << widget->objectName();
      }
      widget = widget->nextInFocusChain();
    } while (widget != first);
    QCOMPARE(order, expected);
  }

  void startAndRunningState_data() {
    QTest::addColumn<bool>("readInfoOnly");
    QTest::newRow("update") << false;
    QTest::newRow("read info only") << true;
  }

  // "Update" in file mode: the running state, the flags handed to the worker, and back to idle.
  void startAndRunningState() {
    QFETCH(bool, readInfoOnly);
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = Open(true, {QStringLiteral("f:+")});
    TfrmMain& main = *forms.frmMain;
    Find<QCheckBox>(forms, "chkReadInfoOnly")->setChecked(readInfoOnly);
    // A cancel request left over from an earlier run: the start has to clear it, or the new worker
    // would find itself cancelled from the beginning.
    bCancel = true;

    Find<QPushButton>(forms, "btnProg")->click();

    QCOMPARE(workers.starts.size(), size_t{1});
    QCOMPARE(workers.starts[0].cmd, 0);
    QCOMPARE(workers.starts[0].sPort, kPort.toStdString());
    QCOMPARE(workers.starts[0].bReadInfoOnly, readInfoOnly);
    QCOMPARE(bCancel.load(), false);
    QVERIFY(main.IsRunning());
    QVERIFY(!Find<QPushButton>(forms, "btnProg")->isEnabled());
    QVERIFY(!Find<QPushButton>(forms, "btnClose")->isVisible());
    QVERIFY(Find<QPushButton>(forms, "btnCancel")->isVisible());
    // "Cancel" takes the exact place of "Close", so only one of the two may be visible at a time.
    QCOMPARE(Find<QPushButton>(forms, "btnCancel")->geometry(),
             Find<QPushButton>(forms, "btnClose")->geometry());
    QVERIFY(!Find<QComboBox>(forms, "cbxPort")->isEnabled());
    QVERIFY(!Find<QPushButton>(forms, "btnFile")->isEnabled());
    QVERIFY(!Find<QAction>(forms, "menInfoFile")->isEnabled());
    QVERIFY(QApplication::overrideCursor() != nullptr);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    const QString start = QStringLiteral("Start at serial port \"%1\"").arg(kPort);
    QCOMPARE(main.StatusText(), start);
    QVERIFY(forms.frmProtocol->Text().endsWith(QStringLiteral(" -> ") + start));

    // Cancelling only sets the flag. The window stays in the running state until the worker's
    // final notification arrives, which Deliver supplies below.
    Find<QPushButton>(forms, "btnCancel")->click();
    QCOMPARE(bCancel.load(), true);
    QVERIFY(main.IsRunning());

    // This notification ends the run, and the rest checks that everything switched at the start is
    // switched back, the wait cursor included: a cursor left on Qt's override stack would stay for
    // the whole application.
    workers.Deliver(10, 20);
    QVERIFY(!main.IsRunning());
    QVERIFY(Find<QPushButton>(forms, "btnProg")->isEnabled());
    QVERIFY(Find<QPushButton>(forms, "btnClose")->isVisible());
    QVERIFY(!Find<QPushButton>(forms, "btnCancel")->isVisible());
    QVERIFY(Find<QComboBox>(forms, "cbxPort")->isEnabled());
    QVERIFY(Find<QPushButton>(forms, "btnFile")->isEnabled());
    QVERIFY(Find<QAction>(forms, "menInfoFile")->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(main.windowTitle(), kTitle);
  }

  // The worker gets the port as it stands in the box when the update starts, typed or chosen.
  void typedPortReachesWorker() {
    TFakeWorkers workers;
    const TForms forms = Open(true, {});
    auto* port = Find<QComboBox>(forms, "cbxPort");
    // The typed text is not the port in the fake device tree, so it can reach the worker only from
    // the edit field, not from a list entry.
    port->setEditText(QStringLiteral("/dev/pts/17"));
    Find<QPushButton>(forms, "btnProg")->click();
    QCOMPARE(workers.starts.size(), size_t{1});
    QCOMPARE(workers.starts[0].sPort, std::string("/dev/pts/17"));
    QCOMPARE(forms.frmMain->Port(), std::string("/dev/pts/17"));
  }

  // close() returns true when the window accepts the close event. With no worker running it must
  // do so at once and without a dialog.
  void closeWhileIdle() {
    TDialogAnswerer answerer;
    const TForms forms = Open(false, {});
    QVERIFY(forms.frmMain->close());
    QVERIFY(!forms.frmMain->isVisible());
    QVERIFY(answerer.shown.empty());
  }

  // close() returns only after the question is answered, and false means that the window refused
  // the event. "No" must leave the cancel flag alone, or the update would end although the
  // operator chose to keep it.
  void closeWhileRunningNo() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = OpenRunning(workers);
    answerer.Plan(QStringLiteral("No"));
    QVERIFY(!forms.frmMain->close());
    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(answerer.shown[0].sTitle, QStringLiteral("Confirm"));
    QCOMPARE(answerer.shown[0].sText, kClosePrompt);
    QVERIFY(forms.frmMain->isVisible());
    QVERIFY(forms.frmMain->IsRunning());
    QCOMPARE(bCancel.load(), false);

    // The update goes on as before and ends normally.
    workers.Deliver(10, 40);
    QVERIFY(!forms.frmMain->IsRunning());
    QVERIFY(forms.frmMain->isVisible());
  }

  // After "Yes" the worker is cancelled and the window stays until its final notification.
  void closeWhileRunningYes() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = OpenRunning(workers);
    answerer.Plan(QStringLiteral("Yes"));
    // Even after "Yes" the event is refused, because the worker still runs. The window closes
    // itself later, when the final notification comes.
    QVERIFY(!forms.frmMain->close());
    QCOMPARE(bCancel.load(), true);
    QVERIFY(forms.frmMain->isVisible());
    QCOMPARE(forms.frmMain->StatusText(), kClosingText);

    // A second close while waiting asks nothing more and gets the same answer.
    forms.frmMain->SetStatus("");
    QVERIFY(!forms.frmMain->close());
    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(forms.frmMain->StatusText(), kClosingText);

    // Not every notification ends the wait: after this one the window must still be there, and
    // only the next one closes it.
    workers.Deliver(1, 40);
    QVERIFY(forms.frmMain->isVisible());
    workers.Deliver(10, 20);
    QVERIFY(!forms.frmMain->isVisible());
    QCOMPARE(answerer.shown.size(), size_t{1});  // no Information window on the way out
    QCOMPARE(workers.starts.size(), size_t{1});
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  // During the pause before a repeat no worker runs: the window closes at once, nothing restarts.
  void closeDuringRepeatPause() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = OpenRunning(workers);
    // After this notification IsRunning is still true although no worker is at work. That is why
    // the question is still asked, yet "Yes" closes at once, unlike in closeWhileRunningYes.
    workers.Deliver(13, 0);
    QVERIFY(forms.frmMain->IsRunning());
    answerer.Plan(QStringLiteral("Yes"));
    QVERIFY(forms.frmMain->close());
    QVERIFY(!forms.frmMain->isVisible());
    // Waiting 300 ms beyond the pause gives a leftover repeat timer time to fire; checked straight
    // after the close, the count of 1 would prove nothing.
    QTest::qWait(kRepeatPauseMs + 300);
    QCOMPARE(workers.starts.size(), size_t{1});
  }

  // "File" and "File version" open the dialog in the program's folder with no file chosen: Enter
  // must not load the program itself as an update file.
  void fileDialogStartsInProgramFolder() {
    // No file chooser is set here, so the real dialog opens and blocks the call. A timer, run by
    // the dialog's own event loop, reads the dialog and rejects it.
    TFakeWorkers workers;
    const TForms forms = Open(true, {QStringLiteral("f:+")});
    for (const auto& open :
         std::vector<std::function<void()>>{[&forms] { forms.frmMain->btnFileClick(); },
                                            [&forms] { forms.frmMain->menInfoFileClick(); }}) {
      QString directory;
      // The start value differs from the expected empty text, so the comparison fails if the
      // dialog was never read.
      QString chosen = QStringLiteral("unset");
      QTimer poll;
      poll.setInterval(5);
      connect(&poll, &QTimer::timeout, [&] {
        // The cast gives null while no modal window, or one of another kind, is active; the timer
        // then simply tries again 5 ms later.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        poll.stop();
        directory = dialog->directory().absolutePath();
        chosen = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        dialog->reject();
      });
      // The timer has to run before open(), which does not return until the dialog is rejected.
      poll.start();
      open();
      QCOMPARE(directory, QCoreApplication::applicationDirPath());
      QCOMPARE(chosen, QString());
    }
    QVERIFY(workers.starts.empty());
  }

  // "Firmware" stays available while a worker runs, and the worker's image selection writes
  // iSelectedImage meanwhile: the Overview reads it safely (the thread-sanitizer run checks it).
  void overviewWhileWorkerSelects() {
    TDialogAnswerer answerer;
    const TForms forms = Open(true, {});
    std::atomic<bool> stop{false};
    // The thread switches between -1 and 1 and never writes 0, the value that the file tests
    // expect for a loaded file. Whichever value the window reads, the list must therefore hold one
    // row.
    std::thread worker([&stop] {
      while (!stop) {
        iSelectedImage = -1;
        iSelectedImage = 1;
        std::this_thread::yield();
      }
    });
    const auto* list = forms.frmInfo->findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    for (int opening = 0; opening < 3; ++opening) {
      forms.frmMain->menInfoFirmwareClick();
      QCOMPARE(list->topLevelItemCount(), 1);  // no file image: only the embedded one
    }
    // The flag must be set before join, since the thread's loop has no other end.
    stop = true;
    worker.join();
    QCOMPARE(answerer.shown.size(), size_t{3});
  }

  void reportWindowFollowsMainWindow() {
    const TForms forms = Open(true, {});
    TfrmMain& main = *forms.frmMain;
    TfrmProtocol& report = *forms.frmProtocol;
    // Uses top plus height because QRect::bottom() is one less: for top 30 and height 250 it gives
    // 279, while the report window must start at 280.
    const auto below = [&main] {
      const QRect frame = main.frameGeometry();
      return QPoint(frame.left(), frame.top() + frame.height());
    };
    // Window systems move windows asynchronously, so the positions are polled until they match or
    // the time runs out.
    QTRY_COMPARE(report.frameGeometry().topLeft(), below());
    QCOMPARE(report.frameGeometry().width(), main.frameGeometry().width());
    for (const QPoint& place : {QPoint(40, 30), QPoint(210, 95)}) {
      main.move(place);
      // The main window must have arrived first, because below() computes the target from where it
      // is at that moment.
      QTRY_COMPARE(main.frameGeometry().topLeft(), place);
      QTRY_COMPARE(report.frameGeometry().topLeft(), below());
    }
  }

  // A null QByteArray and an empty one differ: the test checks isNull, so only the first row
  // leaves the file uncreated.
  void unreadableUpdateFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // null: the file is not created
    QTest::newRow("missing file") << QStringLiteral("missing.txt") << QByteArray();
    QTest::newRow("bad header") << QStringLiteral("bad.txt")
                                << QByteArray("bootloader=3\nbootloader version=x\n");
  }

  // "File" with a file that cannot be read: no update, and the operator is told why.
  void unreadableUpdateFile() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString path =
        content.isNull() ? FFiles.path() + QLatin1Char('/') + name : WriteFile(name, content);
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = Open(true, {QStringLiteral("f:+")});
    // Replaces the file dialog, so the click gets this path at once and no modal window opens for
    // choosing.
    forms.frmMain->SetFileChooser([&path](QWidget*, const QString&) { return path; });

    Find<QPushButton>(forms, "btnFile")->click();

    QVERIFY(workers.starts.empty());
    QVERIFY(!forms.frmMain->IsRunning());
    const QString prefix = QStringLiteral("Aborted because the update file cannot be read: ");
    QVERIFY2(forms.frmMain->StatusText().startsWith(prefix),
             qPrintable(forms.frmMain->StatusText()));
    const QString text = forms.frmMain->StatusText();
    QVERIFY(text.size() > prefix.size());  // the reason follows
    // No line break means that the report holds a single line: the reason was entered once and no
    // start line went before it.
    QCOMPARE(forms.frmProtocol->Text().count(QLatin1Char('\n')), 0);
    QVERIFY(forms.frmProtocol->Text().endsWith(QStringLiteral(" -> ") + text));
    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(answerer.shown[0].sTitle, QStringLiteral("Information"));
    QCOMPARE(answerer.shown[0].sText, text);
  }

  // "File" with a good update file: no question, the file image is loaded, the update starts.
  void fileButtonStartsWithoutQuestion() {
    // A complete header followed by the HEX end-of-file record, the shortest image used here.
    // versionL=7 is the value looked for in FileImageHeader afterwards.
    const QString path = WriteFile(
        QStringLiteral("good.txt"),
        "bootloader=3\nbootloader version=0\nclass=26151\nversionH=1\nversionL=7\nplatform=16\n"
        "print=18\ndate=today\n:00000001FF\n");
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = Open(true, {QStringLiteral("f:+")});
    QString initialPath;
    forms.frmMain->SetFileChooser([&](QWidget*, const QString& sInitial) {
      initialPath = sInitial;
      return path;
    });
    Find<QPushButton>(forms, "btnFile")->click();
    QVERIFY(answerer.shown.empty());
    QCOMPARE(workers.starts.size(), size_t{1});
    QCOMPARE(iSelectedImage.load(), 0);
    QCOMPARE(FileImageHeader.orv_verL, 7);
    QCOMPARE(initialPath, QCoreApplication::applicationDirPath());

    // Choosing nothing starts nothing.
    workers.Deliver(10, 20);
    forms.frmMain->SetFileChooser([](QWidget*, const QString&) { return QString(); });
    Find<QPushButton>(forms, "btnFile")->click();
    QCOMPARE(workers.starts.size(), size_t{1});
  }

  void fileNameNotUtf8_data() {
    QTest::addColumn<QByteArray>("folder");     // below the scratch folder; "" for none
    QTest::addColumn<QByteArray>("name");       // the update file
    QTest::addColumn<QByteArray>("neighbour");  // another file in the folder; "" for none
    QTest::addColumn<bool>("found");
    QTest::newRow("Latin-1 name") << QByteArray() << QByteArray("upd\xE4te.txt") << QByteArray()
                                  << true;
    // The name is split into two literals because a hex escape takes in all hex digits that
    // follow, and the b and e of "ber" are such digits.
    QTest::newRow("Latin-1 folder and name") << QByteArray("\xE9t\xE9")
                                             << QByteArray(
                                                    "\xFC"
                                                    "ber.txt")
                                             << QByteArray() << true;
    // The chosen name is valid UTF-8 and comes through decoding unchanged, so the neighbour, which
    // is shown with a replacement character, must not make it ambiguous.
    QTest::newRow("UTF-8 name beside a Latin-1 one")
        << QByteArray() << QByteArray("upd\xC3\xA4te.txt") << QByteArray("upd\xE4te.txt") << true;
    // Both names are shown as "a\uFFFD.txt": which one was meant cannot be told.
    QTest::newRow("two names shown alike")
        << QByteArray() << QByteArray("a\xE4.txt") << QByteArray("a\xF6.txt") << false;
  }

  // A file name is bytes: a name that is not UTF-8, which Qt shows with a replacement character,
  // still opens the file that the operator chose, with "File" and with "File version".
  void fileNameNotUtf8() {
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, neighbour);
    QFETCH(bool, found);
    namespace fs = std::filesystem;
    // Its own folder, removed by name: Qt could not remove what it cannot name.
    const fs::path root = fs::path(QFile::encodeName(FFiles.path()).toStdString()) / "bytes";
    const fs::path dir = folder.isEmpty() ? root : root / folder.toStdString();
    fs::create_directories(dir);
    // Besides tidying up, this keeps the rows apart: the file from the first row would otherwise
    // lie beside those of the later rows as an unplanned neighbour.
    const auto cleanup = qScopeGuard([&root] { fs::remove_all(root); });
    for (const QByteArray& file : {name, neighbour}) {
      if (file.isEmpty()) continue;
      std::ofstream(dir / file.toStdString())
          << "bootloader=3\nbootloader version=0\nclass=26151\nversionH=1\nversionL=7\n"
             "platform=16\nprint=18\ndate=today\n:00000001FF\n";
    }
    // What a file dialog gives for it.
    const QString shown =
        QFile::decodeName(QByteArray::fromStdString((dir / name.toStdString()).native()));

    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = Open(true, {QStringLiteral("f:+")});
    forms.frmMain->SetFileChooser([&shown](QWidget*, const QString&) { return shown; });
    Find<QPushButton>(forms, "btnFile")->click();
    QCOMPARE(workers.starts.size(), size_t{found ? 1u : 0u});
    if (!found) {
      QVERIFY(forms.frmMain->StatusText().contains(QStringLiteral("No such file")));
      return;
    }
    QCOMPARE(FileImageHeader.orv_verL, 7);
    workers.Deliver(10, 20);
    answerer.shown.clear();
    // Loading with "File" already set this to 0. Putting it back to -1 makes the 0 checked below
    // the work of "File version" alone.
    iSelectedImage = -1;
    forms.frmMain->menInfoFileClick();
    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(answerer.shown[0].sTitle, QStringLiteral("Overview"));
    QCOMPARE(iSelectedImage.load(), 0);
  }

  void fileVersion_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("good");
    QTest::newRow("good header, no HEX lines")
        << QByteArray(
               "bootloader=3\nbootloader version=1\nclass=26151\nversionH=2\nversionL=0\n"
               "platform=16\nprint=18\ndate=now\n")
        << true;
    QTest::newRow("class is no integer")
        << QByteArray("bootloader=3\nbootloader version=1\nclass=x\nversionH=2\n") << false;
    // An empty but existing file, since WriteFile creates it in any case; it must fail like a
    // broken header.
    QTest::newRow("empty file") << QByteArray("") << false;
  }

  // "File version" reads only the header; a failure is reported in a message box with the reason.
  void fileVersion() {
    QFETCH(QByteArray, content);
    QFETCH(bool, good);
    const QString path = WriteFile(QStringLiteral("header.txt"), content);
    TDialogAnswerer answerer;
    const TForms forms = Open(true, {QStringLiteral("f:+")});
    // A marker set after Open, whose reset comes first. It must survive both outcomes, which shows
    // that "File version" leaves the loaded HEX lines alone.
    FileImageLines = {":00000001FF"};
    forms.frmMain->SetFileChooser([&path](QWidget*, const QString&) { return path; });

    forms.frmMain->menInfoFileClick();

    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(FileImageLines, std::vector<std::string>{":00000001FF"});
    if (good) {
      QCOMPARE(answerer.shown[0].sTitle, QStringLiteral("Overview"));
      QCOMPARE(iSelectedImage.load(), 0);
      QCOMPARE(FileImageHeader.orv_verH, 2);
    } else {
      // A failure uses the program's title instead of "Overview" and leaves no image selected.
      QCOMPARE(answerer.shown[0].sTitle, kTitle);
      QCOMPARE(iSelectedImage.load(), -1);
      // The same words as the "File" button gives for the same file, naming it.
      QVERIFY2(answerer.shown[0].sText.contains(QLatin1Char('"') + path + QLatin1Char('"')),
               qPrintable(answerer.shown[0].sText));
      TFakeWorkers workers;
      // The same chooser serves both functions, so the second dialog is about the same file, and
      // the two texts can be compared whole.
      Find<QPushButton>(forms, "btnFile")->click();
      QVERIFY(workers.starts.empty());
      QCOMPARE(answerer.shown.size(), size_t{2});
      QCOMPARE(answerer.shown[1].sText, answerer.shown[0].sText);
    }
  }

  // Both a cancelled choice, given as an empty string, and a path that does not exist end without
  // a dialog. This differs from fileVersion, where a file that exists but cannot be parsed is
  // reported.
  void fileVersionCancelledOrMissing() {
    TDialogAnswerer answerer;
    const TForms forms = Open(true, {QStringLiteral("f:+")});
    for (const QString& choice : {QString(), FFiles.path() + QStringLiteral("/none.txt")}) {
      forms.frmMain->SetFileChooser([&choice](QWidget*, const QString&) { return choice; });
      forms.frmMain->menInfoFileClick();
    }
    QVERIFY(answerer.shown.empty());
    QCOMPARE(iSelectedImage.load(), -1);
  }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output is included in this file, below
// the class whose definition it needs.
GUI_TEST_MAIN(TestMainWindow)
#include "MainWindowTest.moc"
