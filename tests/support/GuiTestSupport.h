// What the window tests share: a fake worker factory that records every start and lets a test post
// notifications, a dialog answerer that records and answers every modal window, the per-user
// settings of the internal mode in a private folder, and fake device trees for the port list.
#pragma once

#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/uNotificationSink.h"
#include "ui/uMain.h"
#include "ui/uSettings.h"

// One start of a worker through CommThreadClass.
struct TWorkerStart {
  std::int32_t cmd = -1;
  std::string sPort;
  bool bReadInfoOnly = false;
};

// Installs itself as CommThreadClass for its lifetime.
class TFakeWorkers {
 public:
  TFakeWorkers();
  ~TFakeWorkers();
  TFakeWorkers(const TFakeWorkers&) = delete;
  TFakeWorkers& operator=(const TFakeWorkers&) = delete;

  // Posts through the sink of the last start, as a worker thread would, without delivering.
  void Post(int code, int value);
  // Posts and hands the notification to the window (modal windows it opens run meanwhile).
  void Deliver(int code, int value);

  std::vector<TWorkerStart> starts;

 private:
  INotificationSink* FSink = nullptr;
};

// Records every modal window that opens while it lives and answers it with a button chosen by its
// text: the next planned answer, else "OK" when the window has one, else "No".
class TDialogAnswerer : public QObject {
  Q_OBJECT

 public:
  struct TShown {
    QString sTitle;
    QString sText;
    QStringList buttons;
    QString sAnswer;
  };

  TDialogAnswerer();
  void Plan(const QString& sButton);

  std::vector<TShown> shown;

 private:
  void Poll();

  QTimer FTimer;
  std::deque<QString> FPlan;
};

// Writes or removes the per-user setting "intern". The settings folder itself is redirected to a
// temporary folder by the test program's start (see GUI_TEST_MAIN).
void SetInternSetting(bool bPresent, int value = InternAccessValue());

// A fake kernel device tree: <root>/class/tty/<name>/device.
class TFakeSysfs {
 public:
  TFakeSysfs();
  QString Root() const { return FDir.path(); }
  void AddTty(const QString& name, bool bWithDevice = true) const;
  void RemoveTty(const QString& name) const;

 private:
  QTemporaryDir FDir;
};

// Everything the program's start sets before the main window exists, for one test: fresh flags,
// no update file loaded, the given internal mode.
void ResetProgramState(bool bInternal);

// Creates the four windows with the given command line switches (the program name is added in
// front) on a fake device tree, and shows the main window.
TForms MakeForms(const QStringList& switches, const QString& sSysfsRoot, const QString& sDevDir);

// Redirects the per-user settings and the update record into a temporary folder, then runs the
// test object on the offscreen platform (set by the test's environment).
#define GUI_TEST_MAIN(TestObject)                                 \
  int main(int argc, char* argv[]) {                              \
    QTemporaryDir settingsDir;                                    \
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit()); \
    QTemporaryDir stateDir;                                       \
    qputenv("XDG_STATE_HOME", stateDir.path().toLocal8Bit());     \
    QApplication app(argc, argv);                                 \
    QApplication::setQuitOnLastWindowClosed(false);               \
    TestObject test;                                              \
    return QTest::qExec(&test, argc, argv);                       \
  }
