// Pictures of the desktop program's windows in one mode, for looking at them as the operator
// sees them: on a virtual X server with a window manager, which the program starts itself, so that
// the pictures show the frames and title bars (scripts/screenshots runs it for every mode).
//   travik-gui-screenshots OUTDIR operator|internal|file
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string_view>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/VirtualDesktop.h"
#include "ui/uMain.h"

namespace {
constexpr int kSettleMs = 400;
constexpr int kBorderPx = 12;

QString gOutDir;
QString gMode;
const QWidget* gMain = nullptr;

// Saves the part of the screen that the program's visible windows cover.
void Grab(const QString& name) {
  QRect area;
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->isWindow()) area |= window->frameGeometry();
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  area = area.adjusted(-kBorderPx, -kBorderPx, kBorderPx, kBorderPx) & screen->geometry();
  const QString path = QDir(gOutDir).filePath(gMode + QLatin1Char('-') + name + ".png");
  if (!screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path)) {
    std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
    std::exit(1);
  }
  std::printf("%s  title: %s\n", qPrintable(path), qPrintable(gMain->windowTitle()));
}

void Settle() {
  QTest::qWait(kSettleMs);
}

// Runs `open`, which shows a modal window; pictures it and closes it with the button `answer`.
void GrabModal(const QString& name, const QString& answer, const std::function<void()>& open) {
  QTimer::singleShot(kSettleMs, [name, answer] {
    Grab(name);
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) return;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->isVisible() && button->text() == answer) {
        button->click();
        return;
      }
    }
  });
  open();
}
}  // namespace

int main(int argc, char* argv[]) {
  QTemporaryDir settingsDir;
  qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
  QTemporaryDir stateDir;
  qputenv("XDG_STATE_HOME", stateDir.path().toLocal8Bit());
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTDIR operator|internal|file|policy\n", argv[0]);
    return 2;
  }
  // "policy": internal mode with f:+ on a line PC under the policy, which offers no update file.
  QTemporaryDir systemDir;
  if (std::string_view(argv[2]) == "policy") {
    QDir(systemDir.path()).mkpath(QStringLiteral("Belvanta"));
    QFile policy(systemDir.filePath(QStringLiteral("Belvanta/Orv.conf")));
    if (!policy.open(QIODevice::WriteOnly)) return 1;
    policy.write("[Station]\nJobFolder=/srv/travik/jobs\n");
    policy.close();
    qputenv("TRAVIK_SYSTEM_SETTINGS_DIR", systemDir.path().toLocal8Bit());
  }
  const TVirtualDesktop desktop;
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  gOutDir = QString::fromLocal8Bit(argv[1]);
  gMode = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(gOutDir);

  ResetProgramState(gMode != QStringLiteral("operator"));
  TFakeSysfs sysfs;
  sysfs.AddTty(QStringLiteral("ttyUSB0"));
  sysfs.AddTty(QStringLiteral("ttyACM0"));
  QTemporaryDir devDir;
  TFakeWorkers workers;
  const bool fileSwitch = gMode == QStringLiteral("file") || gMode == QStringLiteral("policy");
  const QStringList switches = fileSwitch ? QStringList{QStringLiteral("f:+")} : QStringList();
  const TForms forms = MakeForms(switches, sysfs.Root(), devDir.path());
  TfrmMain& main = *forms.frmMain;
  gMain = &main;
  Settle();
  Grab(QStringLiteral("main"));

  auto* update = main.findChild<QPushButton*>(QStringLiteral("btnProg"));
  if (gMode == QStringLiteral("policy")) {
    const bool offered = main.findChild<QPushButton*>(QStringLiteral("btnFile"))->isVisible();
    if (offered) std::fprintf(stderr, "\"File\" is offered under the policy\n");
    return offered ? 1 : 0;
  }
  if (gMode == QStringLiteral("operator")) {
    GrabModal(QStringLiteral("confirm"), QStringLiteral("No"), [update] { update->click(); });
    return 0;
  }

  if (gMode == QStringLiteral("file")) {
    FileImageHeader = TBl3FileHeader{26151, 1, 7, 16, 18, "02.04.2019 09:15:00", 3, 0};
    iSelectedImage = 0;
    GrabModal(QStringLiteral("overview"), QStringLiteral("OK"),
              [&main] { main.menInfoFirmwareClick(); });
    // An update file in a deep folder that cannot be read: the whole text, reason included.
    main.SetFileChooser([](QWidget*, const QString&) {
      return QStringLiteral(
          "/home/operator/firmware/travik/releases/2019/march/field-test/second-batch/"
          "site-north/logger-0815/update-V1.06.txt");
    });
    GrabModal(QStringLiteral("unreadable-file"), QStringLiteral("OK"),
              [&main] { main.btnFileClick(); });
    return 0;
  }

  // Internal mode: an update in the middle of programming, then its outcome. The worker would have
  // selected the embedded image.
  update->click();
  iSelectedImage = 1;
  for (const auto& [code, value] : std::initializer_list<std::pair<int, int>>{{20, 26151},
                                                                              {21, 0x0300},
                                                                              {20, 51202},
                                                                              {21, 0x0300},
                                                                              {22, 16},
                                                                              {23, 18},
                                                                              {24, 0},
                                                                              {25, 26151},
                                                                              {27, 1},
                                                                              {26, 0},
                                                                              {40, 0},
                                                                              {1, 57}}) {
    workers.Post(code, value);
  }
  Settle();
  Grab(QStringLiteral("running"));
  GrabModal(QStringLiteral("information"), QStringLiteral("OK"), [&workers] {
    workers.Post(40, 1);
    workers.Post(0, 0);
    Settle();
  });
  return 0;
}
