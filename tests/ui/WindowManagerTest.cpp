// The windows as the operator sees them: on an X server with a window manager, which gives every
// window a frame and a title bar that the offscreen platform does not have. Placements are checked
// by the outer bounds, frame included, from the first showing of each window on.
#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>

#include "tests/support/GuiTestSupport.h"
#include "tests/support/VirtualDesktop.h"
#include "ui/uInfo.h"
#include "ui/uMain.h"
#include "ui/uProtocol.h"
#include "ui/uWindowPlace.h"

namespace {
constexpr int kSettleMs = 400;
constexpr int kPollMs = 5;
constexpr int kWaitMs = 20000;
// Motif window-manager hints: the functions "all" and "close".
constexpr uint kMwmFunctionAll = 0x01;
constexpr uint kMwmFunctionClose = 0x20;
// Designed client area of the Information window.
constexpr int kMessageClientHeight = 101;

bool Framed(const QWidget& window) {
  return window.isVisible() && window.windowHandle() != nullptr &&
         window.windowHandle()->isExposed() && FrameKnown(window);
}

// Waits until the window manager has framed the window and it stands still.
bool Settled(const QWidget& window) {
  if (!QTest::qWaitFor([&window] { return Framed(window); }, kWaitMs)) return false;
  QRect last;
  for (int look = 0; look * kSettleMs / 4 < kWaitMs; ++look) {
    const QRect now = window.frameGeometry();
    if (now == last) return true;
    last = now;
    QTest::qWait(kSettleMs / 4);
  }
  return false;
}

// What a modal window looked like: its outer bounds when the operator first saw it (framed and on
// the screen) and after it settled.
struct TSeen {
  QRect first;
  QRect settled;
  QRect client;
  bool bTextWhole = false;  // no line of its text below the visible area
};

// Runs `open`, which shows a modal window; looks at it and closes it with its "OK" button.
TSeen Look(const std::function<void()>& open) {
  TSeen seen;
  QTimer poll;
  poll.setInterval(kPollMs);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || !Framed(*dialog)) return;
    poll.stop();
    seen.first = dialog->frameGeometry();
    QTest::qWait(kSettleMs);
    seen.settled = dialog->frameGeometry();
    seen.client = dialog->geometry();
    if (const auto* memo = dialog->findChild<QPlainTextEdit*>()) {
      seen.bTextWhole = memo->verticalScrollBar()->maximum() == 0;
    }
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == QStringLiteral("OK")) button->click();
    }
  });
  poll.start();
  open();
  return seen;
}
}  // namespace

class TestWindowManager : public QObject {
  Q_OBJECT

 private:
  TForms Open(bool bInternal, const QStringList& switches = {}) {
    ResetProgramState(bInternal);
    TForms forms = MakeForms(switches, FSysfs.Root(), FDevDir.path());
    if (!Settled(*forms.frmMain)) qFatal("the main window is not framed");
    return forms;
  }

  TFakeSysfs FSysfs;
  QTemporaryDir FDevDir;

 private slots:
  // The window manager frames the windows: a title bar above the client area.
  void framed() {
    const TForms forms = Open(false);
    QVERIFY(FrameMargins(*forms.frmMain).top() > FrameMargins(*forms.frmMain).bottom());
  }

  // The Overview has the main window's top-left corner and height, from its first showing on.
  void overviewPlacedFromFirstShowing() {
    const TForms forms = Open(false);
    TfrmMain& main = *forms.frmMain;
    for (int opening = 1; opening <= 3; ++opening) {
      const QRect mainFrame = main.frameGeometry();
      const TSeen seen = Look([&main] { main.menInfoFirmwareClick(); });
      const QString which = QStringLiteral("opening %1").arg(opening);
      QVERIFY2(seen.first.isValid(), qPrintable(which));
      for (const QRect& frame : {seen.first, seen.settled}) {
        QCOMPARE(frame.topLeft(), mainFrame.topLeft());
        QCOMPARE(frame.height(), mainFrame.height());
      }
      // Client width: the fitted columns plus 30.
      QCOMPARE(seen.client.width(), forms.frmInfo->FitColumns() + 30);
    }
  }

  void informationPlacedFromFirstShowing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::newRow("short") << QStringLiteral("Update Travik V1.06 succesfully completed.") << true;
    QTest::newRow("two lines") << QStringLiteral("line one\r\nline two") << true;
    QString deep = QStringLiteral("/home/operator");
    for (int i = 0; i < 12; ++i) deep += QStringLiteral("/a-rather-deep-folder-%1").arg(i);
    QTest::newRow("update file in a deep folder")
        << QStringLiteral("Aborted because the update file cannot be read: ") + deep +
               QStringLiteral("/update.txt: No such file or directory")
        << false;
  }

  // 10 pixels inside the main window's left, right and bottom edges from the first showing on;
  // the client area as designed where the text fits, else as tall as the whole text needs.
  void informationPlacedFromFirstShowing() {
    QFETCH(QString, text);
    QFETCH(bool, fits);
    const TForms forms = Open(false);
    TfrmMain& main = *forms.frmMain;
    for (int opening = 1; opening <= 3; ++opening) {
      const QRect mainFrame = main.frameGeometry();
      const TSeen seen = Look([&] { main.ShowInfoMessage(text.toStdString()); });
      QVERIFY(seen.first.isValid());
      for (const QRect& frame : {seen.first, seen.settled}) {
        QCOMPARE(frame.left(), mainFrame.left() + 10);
        QCOMPARE(frame.right(), mainFrame.right() - 10);
        QCOMPARE(frame.bottom(), mainFrame.bottom() - 10);
      }
      QVERIFY2(seen.bTextWhole, "part of the text is below the visible area");
      if (fits) {
        QCOMPARE(seen.client.height(), kMessageClientHeight);
      } else {
        QVERIFY(seen.client.height() > kMessageClientHeight);
      }
    }
  }

  // Hangs under the main window edge to edge, as wide as it, also after the main window moved.
  void reportDockedAfterMove() {
    const TForms forms = Open(true);
    TfrmMain& main = *forms.frmMain;
    TfrmProtocol& report = *forms.frmProtocol;
    QVERIFY(Settled(report));
    const auto docked = [&] {
      const QRect m = main.frameGeometry();
      const QRect r = report.frameGeometry();
      return r.topLeft() == QPoint(m.left(), m.bottom() + 1) && r.width() == m.width();
    };
    QTRY_VERIFY_WITH_TIMEOUT(docked(), kWaitMs);
    for (const QPoint& place : {QPoint(40, 30), QPoint(210, 95)}) {
      main.move(place);
      QTRY_COMPARE_WITH_TIMEOUT(main.frameGeometry().topLeft(), place, kWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(docked(), kWaitMs);
    }
  }

  // No close box, and the window manager's close key does not close it either.
  void reportCannotBeClosed() {
    const TForms forms = Open(true);
    TfrmProtocol& report = *forms.frmProtocol;
    QVERIFY(Settled(report));
    // The window asks for no close function (Motif hints: flags, functions, decorations, ...);
    // openbox draws its close button all the same, and the window refuses what it asks for.
    const QStringList hints =
        XProperty(report, "_MOTIF_WM_HINTS").section(QLatin1Char('='), 1).split(QLatin1Char(','));
    QVERIFY(hints.size() >= 2);
    const uint functions = hints[1].trimmed().toUInt(nullptr, 16);
    QCOMPARE(functions & (kMwmFunctionAll | kMwmFunctionClose), 0u);

    report.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(report.isActiveWindow(), kWaitMs);
    PressKeys("alt+F4");
    QTest::qWait(kSettleMs);
    QVERIFY(report.isVisible());
    QVERIFY(forms.frmMain->isVisible());
  }

  // It belongs to the main window: no task-bar entry of its own, minimised and restored with it.
  void reportFollowsMainWindowState() {
    const TForms forms = Open(true);
    TfrmMain& main = *forms.frmMain;
    TfrmProtocol& report = *forms.frmProtocol;
    QVERIFY(Settled(report));
    QVERIFY(XProperty(report, "WM_TRANSIENT_FOR").endsWith(QString::number(main.winId(), 16)));
    // The window manager writes the task-bar state once it has taken the window's request, which
    // follows the owner: from then on it knows the Report as the main window's. On a loaded
    // machine that can come well after the window settled.
    QTRY_VERIFY_WITH_TIMEOUT(
        XProperty(report, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_TASKBAR"), kWaitMs);
    const auto hidden = [](const QWidget& window) {
      return XProperty(window, "_NET_WM_STATE").contains("_NET_WM_STATE_HIDDEN");
    };
    main.showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(hidden(main), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(hidden(report), kWaitMs);
    main.showNormal();
    QTRY_VERIFY_WITH_TIMEOUT(!hidden(main), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!hidden(report), kWaitMs);
    QVERIFY(report.isVisible());
  }

  // Nothing of the main window lies outside what the operator sees.
  void mainWindowNotClipped() {
    const TForms forms = Open(true, {QStringLiteral("f:+")});
    TfrmMain& main = *forms.frmMain;
    const QRect client = main.rect();
    for (const QWidget* child : main.findChildren<QWidget*>()) {
      if (!child->isVisible() || child->window() != &main) continue;
      const QRect place(child->mapTo(&main, QPoint(0, 0)), child->size());
      QVERIFY2(client.contains(place), qPrintable(child->objectName()));
    }
    const QRect screen = main.screen()->availableGeometry();
    QVERIFY(screen.contains(main.frameGeometry()));
    QVERIFY(screen.contains(forms.frmProtocol->frameGeometry()));
  }
};

int main(int argc, char* argv[]) {
  QTemporaryDir settingsDir;
  qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
  const TVirtualDesktop desktop;
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  TestWindowManager test;
  return QTest::qExec(&test, argc, argv);
}

#include "WindowManagerTest.moc"
