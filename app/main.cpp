// Program start of the desktop update tool: the worker class, then the windows in their order, then
// the event loop until the main window is closed.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ui/uMain.h"
#include "uVersion.h"
#include "update/uTravikCommThread.h"

int main(int argc, char* argv[]) {
  // --version is answered before anything of the windows exists, so it needs no display. It cannot
  // be taken for a switch: every switch is a key with a colon and its value.
  for (int k = 1; k < argc; ++k) {
    if (std::string_view(argv[k]) == "--version") {
      std::printf("travik-update-gui %s\n", TRAVIK_VERSION);
      return 0;
    }
  }

  QApplication app(argc, argv);
  CommThreadClass = [](INotificationSink& hWindow, std::int32_t cmd, const std::string& sPort) {
    StartWorker<TTravikCommThread>(hWindow, cmd, sPort);
  };

  TMainOptions options;
  for (const QString& arg : QCoreApplication::arguments())
    options.params.push_back(arg.toStdString());
  const TForms forms = CreateForms(std::move(options));
  forms.frmMain->show();
  return QApplication::exec();
}
