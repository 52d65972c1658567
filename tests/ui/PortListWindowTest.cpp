// The port list of the main window: filled from the kernel's device tree at start, refreshed when
// serial device nodes come or go.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include "tests/support/GuiTestSupport.h"
#include "ui/uMain.h"
#include "ui/uPortList.h"

namespace {
QStringList Items(const QComboBox& box) {
  QStringList items;
  for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
  return items;
}

// Takes the expected items from GetSerialPorts itself, so these tests compare the box with the
// port list and leave the details of its order to that function's own tests.
QStringList PortsOf(const TFakeSysfs& sysfs) {
  std::vector<std::string> ports;
  GetSerialPorts(ports, sysfs.Root().toStdString());
  QStringList list;
  for (const std::string& port : ports) list << QString::fromStdString(port);
  return list;
}

// An ordinary empty file stands in for a device node, since its appearance in the directory is the
// change that matters.
void TouchNode(const QTemporaryDir& dev, const QString& name) {
  QFile node(dev.path() + QLatin1Char('/') + name);
  if (!node.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(name));
}
}  // namespace

class TestPortList : public QObject {
  Q_OBJECT

 private:
  QComboBox& Ports(const TForms& forms) {
    return *forms.frmMain->findChild<QComboBox*>(QStringLiteral("cbxPort"));
  }

 private slots:
  // Qt Test calls init() before every test function and data row, so no window inherits globals
  // from the one before.
  void init() { ResetProgramState(true); }

  // Only the USB serial ports, in the order the port list gives, the first one chosen.
  void filledAtStart() {
    TFakeSysfs sysfs;
    QTemporaryDir dev;
    sysfs.AddTty(QStringLiteral("ttyUSB1"));
    sysfs.AddTty(QStringLiteral("ttyACM0"));
    sysfs.AddTty(QStringLiteral("ttyUSB0"));
    sysfs.AddTty(QStringLiteral("ttyS0"));
    sysfs.AddTty(QStringLiteral("tty1"), false);
    const TForms forms = MakeForms({}, sysfs.Root(), dev.path());
    QComboBox& box = Ports(forms);

    QStringList items = Items(box);
    QCOMPARE(items, PortsOf(sysfs));
    // Sorted only after the order has been compared. The fixed names are needed as well, because a
    // mistake in GetSerialPorts would appear on both sides of the first comparison.
    items.sort();
    QCOMPARE(items, (QStringList{QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyUSB0"),
                                 QStringLiteral("/dev/ttyUSB1")}));
    QCOMPARE(box.currentIndex(), 0);
    QCOMPARE(box.currentText(), box.itemText(0));
    QVERIFY(box.isEditable());
  }

  void emptyAtStart() {
    TFakeSysfs sysfs;
    QTemporaryDir dev;
    sysfs.AddTty(QStringLiteral("ttyS0"));
    const TForms forms = MakeForms({}, sysfs.Root(), dev.path());
    QCOMPARE(Ports(forms).count(), 0);
    // QComboBox uses -1 for no selection.
    QCOMPARE(Ports(forms).currentIndex(), -1);
    QCOMPARE(Ports(forms).currentText(), QString());
  }

  void refreshedWhenNodesChange_data() {
    QTest::addColumn<bool>("running");
    QTest::newRow("idle: the new list drops down") << false;
    QTest::newRow("running: list refreshed, not dropped down") << true;
  }

  // A port that comes and goes: the list follows, the typed text stays as it was.
  void refreshedWhenNodesChange() {
    QFETCH(bool, running);
    TFakeSysfs sysfs;
    QTemporaryDir dev;
    TFakeWorkers workers;
    sysfs.AddTty(QStringLiteral("ttyUSB0"));
    // Created before the window opens, so that removing it later is a change to a directory
    // already in use.
    TouchNode(dev, QStringLiteral("ttyUSB0"));
    const TForms forms = MakeForms({}, sysfs.Root(), dev.path());
    forms.frmMain->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(forms.frmMain.get()));
    QComboBox& box = Ports(forms);
    // This text matches no listed port, so a refresh that selected an item would be noticed.
    box.setEditText(QStringLiteral("/dev/pts/4"));
    if (running) {
      forms.frmMain->findChild<QPushButton*>(QStringLiteral("btnProg"))->click();
      QCOMPARE(workers.starts.size(), size_t{1});
    }

    // The tree is changed before the node, because the node's appearance sets off the new reading,
    // which must already find the tty.
    sysfs.AddTty(QStringLiteral("ttyACM2"));
    TouchNode(dev, QStringLiteral("ttyACM2"));
    QTRY_COMPARE(Items(box).size(), 2);
    QCOMPARE(Items(box), PortsOf(sysfs));
    QCOMPARE(box.currentText(), QStringLiteral("/dev/pts/4"));
    QCOMPARE(box.view()->isVisible(), !running);
    box.hidePopup();

    sysfs.RemoveTty(QStringLiteral("ttyUSB0"));
    QFile::remove(dev.path() + QStringLiteral("/ttyUSB0"));
    QTRY_COMPARE(Items(box), QStringList{QStringLiteral("/dev/ttyACM2")});
    QCOMPARE(box.currentText(), QStringLiteral("/dev/pts/4"));
    // A change of ports must neither stop the running update nor start another.
    if (running) QVERIFY(workers.starts.size() == 1 && forms.frmMain->IsRunning());
  }

  // Other device nodes leave the list alone.
  void otherNodesIgnored() {
    TFakeSysfs sysfs;
    QTemporaryDir dev;
    const TForms forms = MakeForms({}, sysfs.Root(), dev.path());
    forms.frmMain->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(forms.frmMain.get()));
    // Added to the tree without its node, so that a refresh wrongly set off by sda1 would show up
    // as an item.
    sysfs.AddTty(QStringLiteral("ttyUSB5"));
    TouchNode(dev, QStringLiteral("sda1"));
    // There is no event to wait for when nothing should happen, so a fixed time gives a wrong
    // refresh the chance to appear.
    QTest::qWait(300);
    QCOMPARE(Ports(forms).count(), 0);
    QVERIFY(!Ports(forms).view()->isVisible());

    // The next tty node brings the list up to date.
    TouchNode(dev, QStringLiteral("ttyUSB5"));
    QTRY_COMPARE(Items(Ports(forms)), QStringList{QStringLiteral("/dev/ttyUSB5")});
  }
};

GUI_TEST_MAIN(TestPortList)
#include "PortListWindowTest.moc"
