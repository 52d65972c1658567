#include "ui/uMessage.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/uWindowPlace.h"
#include "ui_uMessage.h"

namespace {
constexpr int kFontPixels = 13;
constexpr int kInsetPx = 10;
// The memo keeps room for its text cursor at the end of a line, and counts a last line as seen
// only with a pixel to spare below it.
constexpr int kCursorRoomPx = 2;
constexpr int kLastLineRoomPx = 2;
}  // namespace

TfrmMessage::TfrmMessage(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::frmMessage>()) {
  ui->setupUi(this);
  FiDesignedClientHeight = height();
  // The designed client height leaves the memo less than its own minimum (room for scroll bars
  // that it never shows): the window, not the memo, decides.
  ui->Memo1->setMinimumSize(1, 1);
  // Dialog border without system menu or close box: only "OK" ends it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setAttribute(Qt::WA_QuitOnClose, false);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(kFontPixels);
  setFont(font);
  connect(ui->Button1, &QPushButton::clicked, this, &TfrmMessage::Button1Click);
}

TfrmMessage::~TfrmMessage() = default;

int TfrmMessage::ClientHeightFor(int clientWidth) const {
  const QPlainTextEdit& memo = *ui->Memo1;
  const QTextDocument& document = *memo.document();
  const qreal margin = document.documentMargin();
  const qreal lineWidth = clientWidth - 2 * memo.frameWidth() - 2 * margin - kCursorRoomPx;
  QTextOption option = document.defaultTextOption();
  option.setWrapMode(memo.wordWrapMode());
  qreal textHeight = 0;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextLayout layout(block.text(), memo.font());
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLeadingIncluded(true);
      line.setLineWidth(lineWidth);
      textHeight += line.height();
    }
    layout.endLayout();
  }
  return static_cast<int>(std::ceil(textHeight + 2 * margin)) + kLastLineRoomPx +
         2 * memo.frameWidth() + ui->Panel1->maximumHeight();
}

void TfrmMessage::Place() {
  const QMargins frame = FrameMargins(*this, parentWidget());
  const int outerWidth = FOver.width() - 2 * kInsetPx;
  const int clientWidth = outerWidth - frame.left() - frame.right();
  int outerHeight =
      std::max(FiDesignedClientHeight, ClientHeightFor(clientWidth)) + frame.top() + frame.bottom();
  const int bottom = FOver.bottom() - kInsetPx;
  // Never above the screen's top: the rest of a text taller than that is reached by scrolling.
  const QScreen* screen = QGuiApplication::screenAt(FOver.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    outerHeight = std::min(outerHeight, bottom + 1 - screen->availableGeometry().top());
  }
  SetOuterGeometry(*this,
                   QRect(FOver.x() + kInsetPx, bottom + 1 - outerHeight, outerWidth, outerHeight),
                   parentWidget());
}

void TfrmMessage::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Place();
}

void TfrmMessage::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  if (FbFrameGuessed && FrameKnown(*this)) {
    FbFrameGuessed = false;
    Place();
  }
}

void TfrmMessage::showMsg(const QString& sMsg, int x, int y, int w, int h) {
  FOver = QRect(x, y, w, h);
  ui->Memo1->clear();
  QString text = sMsg;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ui->Memo1->setPlainText(text);
  FbFrameGuessed = !FrameKnown(*this);
  Place();
  ui->Button1->setFocus();
  exec();
}

QString TfrmMessage::Text() const {
  return ui->Memo1->toPlainText();
}

void TfrmMessage::Button1Click() {
  accept();
}
