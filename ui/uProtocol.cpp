#include "ui/uProtocol.h"

#include <QCloseEvent>
#include <QFont>
#include <QScrollBar>
#include <QTimer>

#include "link/uGlobals.h"
#include "ui/uNotificationTexts.h"
#include "ui/uWindowPlace.h"
#include "ui_uProtocol.h"

namespace {
constexpr int kFontPixels = 10;
}

TfrmProtocol::TfrmProtocol(QWidget& mainWindow)
    : QWidget(&mainWindow, Qt::Window), ui(std::make_unique<Ui::frmProtocol>()) {
  ui->setupUi(this);
  // A window of its own, owned by the main window: minimize and maximize, no system menu and so no
  // close box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowMinMaxButtonsHint);
  // Closing the main window ends the program even while this one is shown.
  setAttribute(Qt::WA_QuitOnClose, false);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(kFontPixels);
  setFont(font);

  DockBelow(mainWindow);
  Clear();
  setVisible(iFileMode > kFileModeOperator);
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
  const QMargins frame = FrameMargins(*this, &mainWindow);
  const QRect place(main.left(), main.bottom() + 1, main.width(),
                    height() + frame.top() + frame.bottom());
  if (frameGeometry() != place) SetOuterGeometry(*this, place, &mainWindow);
}

void TfrmProtocol::closeEvent(QCloseEvent* event) {
  event->ignore();
}

void TfrmProtocol::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Once the window system shows it: showing it sets its X11 owner anew.
  QTimer::singleShot(0, this, [this] { BelongTo(*this, *parentWidget()); });
}
