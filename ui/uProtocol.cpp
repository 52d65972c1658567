#include "ui/uProtocol.h"

#include <QFont>
#include <QScrollBar>

#include "link/uGlobals.h"
#include "ui/uNotificationTexts.h"
#include "ui_uProtocol.h"

namespace {
constexpr int kFontPixels = 10;
}

TfrmProtocol::TfrmProtocol(const QWidget& mainWindow) : ui(std::make_unique<Ui::frmProtocol>()) {
  ui->setupUi(this);
  // A tool window of its own: minimize and maximize, no system menu and so no close box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowMinMaxButtonsHint);
  // Closing the main window ends the program even while this one is shown.
  setAttribute(Qt::WA_QuitOnClose, false);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(kFontPixels);
  setFont(font);

  const QRect main = mainWindow.frameGeometry();
  const int frameWidth = frameGeometry().width() - width();
  resize(main.width() - frameWidth, height());
  move(main.left(), main.top() + main.height());
  Clear();
  setVisible(iFileMode > 0);
}

TfrmProtocol::~TfrmProtocol() = default;

void TfrmProtocol::Clear() {
  ui->Memo1->clear();
}

void TfrmProtocol::Add(const std::string& sLine) {
  ui->Memo1->appendPlainText(QString::fromStdString(ReportLine(sLine)));
  QScrollBar* bar = ui->Memo1->verticalScrollBar();
  bar->setValue(bar->maximum());
}

QString TfrmProtocol::Text() const {
  return ui->Memo1->toPlainText();
}

void TfrmProtocol::DockBelow(const QWidget& mainWindow) {
  const QRect main = mainWindow.frameGeometry();
  const QPoint place(main.left(), main.top() + main.height());
  if (frameGeometry().topLeft() != place) move(place);
}
