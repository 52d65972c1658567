// Program start of the desktop update tool: the worker class, then the windows in their order, then
// the event loop until the main window is closed.
#include <QApplication>
#include <QStringList>
#include <string>
#include <vector>

#include "ui/uMain.h"
#include "update/uTravikCommThread.h"

int main(int argc, char* argv[]) {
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
