// The Report, Overview and Information windows.
#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTime>
#include <QTreeWidget>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "tests/support/GuiTestSupport.h"
#include "ui/uInfo.h"
#include "ui/uMain.h"
#include "ui/uMessage.h"
#include "ui/uProtocol.h"

namespace {
const QStringList kEmbeddedRow = {QStringLiteral("Travik"),
                                  QStringLiteral("1.06"),
                                  QStringLiteral("F5328 B"),
                                  QStringLiteral("A9b"),
                                  QStringLiteral("28.03.2019 14:07:58"),
                                  QStringLiteral("3.0")};

QList<QStringList> Rows(const TfrmInfo& info) {
  const auto* list = info.findChild<QTreeWidget*>(QStringLiteral("ListView1"));
  QList<QStringList> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QStringList row;
    for (int column = 0; column < list->columnCount(); ++column) {
      row << list->topLevelItem(i)->text(column);
    }
    rows << row;
  }
  return rows;
}
}  // namespace

class TestWindows : public QObject {
  Q_OBJECT

 private:
  TForms Open(bool bInternal) {
    ResetProgramState(bInternal);
    return MakeForms({}, FSysfs.Root(), FDevDir.path());
  }

  TFakeSysfs FSysfs;
  QTemporaryDir FDevDir;

 private slots:
  // "hh-nn-ss -> text", the time of adding, the newest line last.
  void reportLines() {
    const TForms forms = Open(true);
    const QTime before = QTime::currentTime();
    forms.frmProtocol->Add("first");
    forms.frmProtocol->Add("second line");
    const QTime after = QTime::currentTime();
    const QStringList lines = forms.frmProtocol->Text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    const QRegularExpression form(QStringLiteral("^(\\d\\d)-(\\d\\d)-(\\d\\d) -> (.*)$"));
    const QStringList texts = {QStringLiteral("first"), QStringLiteral("second line")};
    for (int i = 0; i < lines.size(); ++i) {
      const QRegularExpressionMatch match = form.match(lines[i]);
      QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
      QCOMPARE(match.captured(4), texts[i]);
      const QTime stamp(match.captured(1).toInt(), match.captured(2).toInt(),
                        match.captured(3).toInt());
      QVERIFY(stamp.isValid());
      const bool overMidnight = after < before;
      QVERIFY2(overMidnight || (stamp >= before.addMSecs(-before.msec()) && stamp <= after),
               qPrintable(lines[i]));
    }
    forms.frmProtocol->Clear();
    QCOMPARE(forms.frmProtocol->Text(), QString());
  }

  // Hidden in operator mode, yet every line is kept.
  void reportHiddenInOperatorModeStillCollects() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    answerer.Plan(QStringLiteral("Yes"));
    const TForms forms = Open(false);
    forms.frmMain->findChild<QPushButton*>(QStringLiteral("btnProg"))->click();
    QCOMPARE(workers.starts.size(), size_t{1});
    workers.Deliver(20, 26151);
    QVERIFY(!forms.frmProtocol->isVisible());
    QVERIFY(forms.frmProtocol->Text().endsWith(QStringLiteral(" -> Class 26151 [Travik]")));
  }

  // Every update starts with an empty report.
  void reportClearedAtEachStart() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = Open(true);
    auto* update = forms.frmMain->findChild<QPushButton*>(QStringLiteral("btnProg"));
    update->click();
    workers.Deliver(20, 26151);
    workers.Deliver(10, 20);
    update->click();
    QCOMPARE(forms.frmProtocol->Text().count(QLatin1Char('\n')), 0);
    QVERIFY(forms.frmProtocol->Text().contains(QStringLiteral(" -> Start at serial port")));
  }

  void overviewRows_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::newRow("embedded image only") << -1 << QList<QStringList>{kEmbeddedRow};
    QTest::newRow("after an update chose the embedded image")
        << 1 << QList<QStringList>{kEmbeddedRow};
    QTest::newRow("file image first")
        << 0
        << QList<QStringList>{
               {QStringLiteral("Travik"), QStringLiteral("1.123"), QStringLiteral("?"),
                QStringLiteral("?"), QStringLiteral("01.01.2020"), QStringLiteral("65535.2")},
               kEmbeddedRow};
  }

  // The rows of the images listed, the same when opened twice.
  void overviewRows() {
    QFETCH(int, selected);
    QFETCH(QList<QStringList>, rows);
    TDialogAnswerer answerer;
    const TForms forms = Open(true);
    FileImageHeader = TBl3FileHeader{26151, 1, 123, 0xFFF0, 0xFFF0, "01.01.2020", 0xFFFF, 2};
    iSelectedImage = selected;
    for (int opening = 0; opening < 2; ++opening) {
      QCOMPARE(forms.frmInfo->Execute(10, 20, 300), int{QDialog::Accepted});
      QCOMPARE(Rows(*forms.frmInfo), rows);
    }
    QCOMPARE(answerer.shown.size(), size_t{2});
    QCOMPARE(answerer.shown[0].sTitle, QStringLiteral("Overview"));
  }

  // Every column is as wide as its header and its widest entry need, with a small margin; the
  // window's client width is their sum plus 30; it has the given corner and height.
  void overviewColumnsFitted() {
    TDialogAnswerer answerer;
    const TForms forms = Open(true);
    FileImageHeader =
        TBl3FileHeader{26151, 1, 6, 16, 18, "a much longer date text than usual", 3, 0};
    iSelectedImage = 0;
    forms.frmInfo->Execute(33, 44, 250);
    const auto* list = forms.frmInfo->findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    const QFontMetrics metrics(list->font());
    int sum = 0;
    for (int column = 0; column < list->columnCount(); ++column) {
      int needed = metrics.horizontalAdvance(list->headerItem()->text(column));
      for (int row = 0; row < list->topLevelItemCount(); ++row) {
        needed = std::max(needed, metrics.horizontalAdvance(list->topLevelItem(row)->text(column)));
      }
      const int width = list->columnWidth(column);
      QVERIFY2(width >= needed + 5, qPrintable(QStringLiteral("column %1").arg(column)));
      QVERIFY2(width <= needed + 40, qPrintable(QStringLiteral("column %1").arg(column)));
      sum += width;
    }
    QCOMPARE(forms.frmInfo->FitColumns(), sum);
    QCOMPARE(forms.frmInfo->width(), sum + 30);
    QCOMPARE(forms.frmInfo->frameGeometry().topLeft(), QPoint(33, 44));
    QCOMPARE(forms.frmInfo->frameGeometry().height(), 250);
  }

  // "Firmware" opens the Overview at the main window's corner with its height.
  void firmwareMenuPlacesOverview() {
    TDialogAnswerer answerer;
    const TForms forms = Open(true);
    forms.frmMain->menInfoFirmwareClick();
    QCOMPARE(answerer.shown.size(), size_t{1});
    const QRect main = forms.frmMain->frameGeometry();
    QCOMPARE(forms.frmInfo->frameGeometry().topLeft(), main.topLeft());
    QCOMPARE(forms.frmInfo->frameGeometry().height(), main.height());
  }

  void informationPlacement_data() {
    QTest::addColumn<QRect>("mainFrame");
    QTest::newRow("small main window") << QRect(100, 80, 460, 300);
    QTest::newRow("large main window") << QRect(5, 7, 900, 640);
  }

  // 10 pixels inside the left, right and bottom edges of the main window, whatever its size.
  void informationPlacement() {
    QFETCH(QRect, mainFrame);
    TDialogAnswerer answerer;
    const TForms forms = Open(true);
    TfrmMessage& message = *forms.frmMessage;
    message.showMsg(QStringLiteral("line one\r\nline two"), mainFrame.x(), mainFrame.y(),
                    mainFrame.width(), mainFrame.height());
    const QRect frame = message.frameGeometry();
    QCOMPARE(frame.left(), mainFrame.left() + 10);
    QCOMPARE(frame.right(), mainFrame.right() - 10);
    QCOMPARE(frame.bottom(), mainFrame.bottom() - 10);
    QCOMPARE(answerer.shown.size(), size_t{1});
    QCOMPARE(answerer.shown[0].sText, QStringLiteral("line one\nline two"));
    QCOMPARE(answerer.shown[0].buttons, QStringList{QStringLiteral("OK")});
  }

  // The outcome of an update lies over the main window as it stands.
  void outcomeOverMainWindow() {
    TFakeWorkers workers;
    TDialogAnswerer answerer;
    const TForms forms = Open(true);
    forms.frmMain->findChild<QPushButton*>(QStringLiteral("btnProg"))->click();
    workers.Deliver(10, 47);
    QCOMPARE(answerer.shown.size(), size_t{1});
    const QRect main = forms.frmMain->frameGeometry();
    const QRect frame = forms.frmMessage->frameGeometry();
    QCOMPARE(frame.left(), main.left() + 10);
    QCOMPARE(frame.right(), main.right() - 10);
    QCOMPARE(frame.bottom(), main.bottom() - 10);
  }
};

GUI_TEST_MAIN(TestWindows)
#include "WindowsTest.moc"
