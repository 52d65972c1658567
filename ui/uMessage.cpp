#include "ui/uMessage.h"

#include <QFont>

#include "ui/uWindowPlace.h"
#include "ui_uMessage.h"

namespace {
constexpr int kFontPixels = 13;
constexpr int kInsetPx = 10;
}  // namespace

TfrmMessage::TfrmMessage(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::frmMessage>()) {
  ui->setupUi(this);
  // Dialog border without system menu or close box: only "OK" ends it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setAttribute(Qt::WA_QuitOnClose, false);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(kFontPixels);
  setFont(font);
  connect(ui->Button1, &QPushButton::clicked, this, &TfrmMessage::Button1Click);
}

TfrmMessage::~TfrmMessage() = default;

void TfrmMessage::Place() {
  const int ownHeight = frameGeometry().height();
  SetOuterGeometry(*this, QRect(FOver.x() + kInsetPx, FOver.bottom() + 1 - ownHeight - kInsetPx,
                                FOver.width() - 2 * kInsetPx, ownHeight));
}

void TfrmMessage::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Place();
}

void TfrmMessage::showMsg(const QString& sMsg, int x, int y, int w, int h) {
  FOver = QRect(x, y, w, h);
  Place();
  ui->Memo1->clear();
  QString text = sMsg;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ui->Memo1->setPlainText(text);
  ui->Button1->setFocus();
  exec();
}

QString TfrmMessage::Text() const {
  return ui->Memo1->toPlainText();
}

void TfrmMessage::Button1Click() {
  accept();
}
