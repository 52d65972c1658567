#include "tests/support/GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <utility>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "ui/uMessage.h"
#include "ui/uSettings.h"

namespace {
constexpr int kDialogPollMs = 5;
}

// Thread sanitizer builds: Qt itself is not instrumented, and its own locks (futexes) are
// invisible to the sanitizer, so what Qt hands from one thread to another would be reported as a
// race. Accesses made by Qt's libraries are therefore not checked; ours still are.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libQt6Test.so.6\n"
         "called_from_lib:libqoffscreen.so\n"
         // Qt's event dispatcher runs on GLib, whose per-thread allocations and futex locks the
         // thread sanitizer cannot see either.
         "called_from_lib:libglib-2.0.so.0\n";
}

// Address sanitizer builds: Qt's X11 platform (the window-manager tests) keeps a buffer of its
// D-Bus connection (libdbus) for the life of the process and never frees it; not ours to check.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

TFakeWorkers::TFakeWorkers() {
  CommThreadClass = [this](INotificationSink& hWindow, std::int32_t cmd, const std::string& sPort) {
    FSink = &hWindow;
    starts.push_back({cmd, sPort, bReadInfoOnly});
  };
}

TFakeWorkers::~TFakeWorkers() {
  CommThreadClass = nullptr;
}

void TFakeWorkers::Post(int code, int value) {
  if (FSink != nullptr) FSink->Post(code, value);
}

void TFakeWorkers::Deliver(int code, int value) {
  Post(code, value);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

TDialogAnswerer::TDialogAnswerer() {
  FTimer.setInterval(kDialogPollMs);
  connect(&FTimer, &QTimer::timeout, this, &TDialogAnswerer::Poll);
  FTimer.start();
}

void TDialogAnswerer::Plan(const QString& sButton) {
  FPlan.push_back(sButton);
}

void TDialogAnswerer::Poll() {
  QWidget* dialog = QApplication::activeModalWidget();
  if (dialog == nullptr || !dialog->isVisible()) return;
  TShown seen;
  seen.sTitle = dialog->windowTitle();
  if (const auto* box = qobject_cast<QMessageBox*>(dialog)) seen.sText = box->text();
  if (const auto* message = qobject_cast<TfrmMessage*>(dialog)) seen.sText = message->Text();
  const QList<QAbstractButton*> buttons = dialog->findChildren<QAbstractButton*>();
  for (const QAbstractButton* button : buttons) {
    if (button->isVisible()) seen.buttons << button->text();
  }
  QString wanted = QStringLiteral("No");
  if (!FPlan.empty()) {
    wanted = FPlan.front();
    FPlan.pop_front();
  } else if (seen.buttons.contains(QStringLiteral("OK"))) {
    wanted = QStringLiteral("OK");
  }
  seen.sAnswer = wanted;
  shown.push_back(seen);
  for (QAbstractButton* button : buttons) {
    if (button->isVisible() && button->text() == wanted) {
      button->click();
      return;
    }
  }
  // No such button: close the window so that the test goes on and sees the wrong answer.
  if (auto* box = qobject_cast<QDialog*>(dialog)) box->reject();
}

void SetInternSetting(bool bPresent, int value) {
  QSettings settings(QString::fromUtf8(kSettingsOrganisation),
                     QString::fromUtf8(kSettingsApplication));
  if (bPresent) {
    settings.setValue(QString::fromUtf8(kSettingsInternKey), value);
  } else {
    settings.remove(QString::fromUtf8(kSettingsInternKey));
  }
  settings.sync();
}

TFakeSysfs::TFakeSysfs() {
  QDir(FDir.path()).mkpath(QStringLiteral("class/tty"));
}

void TFakeSysfs::AddTty(const QString& name, bool bWithDevice) const {
  const QString dir = FDir.path() + QStringLiteral("/class/tty/") + name;
  QDir().mkpath(dir);
  if (bWithDevice) QDir().mkpath(dir + QStringLiteral("/device"));
}

void TFakeSysfs::RemoveTty(const QString& name) const {
  QDir(FDir.path() + QStringLiteral("/class/tty/") + name).removeRecursively();
}

void ResetProgramState(bool bInternal) {
  ResetGlobals();
  iSelectedImage = -1;
  FileImageHeader = TBl3FileHeader{};
  FileImageLines.clear();
  SetInternSetting(bInternal);
}

TForms MakeForms(const QStringList& switches, const QString& sSysfsRoot, const QString& sDevDir) {
  TMainOptions options;
  options.params.push_back(QCoreApplication::applicationFilePath().toStdString());
  for (const QString& s : switches) options.params.push_back(s.toStdString());
  options.sSysfsRoot = sSysfsRoot.toStdString();
  options.sDevDir = sDevDir;
  TForms forms = CreateForms(std::move(options));
  forms.frmMain->show();
  if (!QTest::qWaitForWindowExposed(forms.frmMain.get())) qFatal("the main window does not show");
  return forms;
}
