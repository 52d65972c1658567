/*
 * Fills a list with image headers and fits a modal window around it. Execute rebuilds the rows
 * before it measures the columns, since their widths decide the window's width. FPlace keeps the
 * wanted place, and Place derives the outer rectangle from it again when the frame margins may
 * have changed: on showing, and on the first move after a guessed frame becomes known.
 */
#include "ui/uInfo.h"

#include <QFont>
#include <QHeaderView>
#include <QStringList>
#include <algorithm>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "ui/uNotificationTexts.h"
#include "ui/uWindowPlace.h"
#include "ui_uInfo.h"

namespace {
constexpr int kFontPixels = 10;
constexpr int kColumnMarginPx = 5;
constexpr int kWindowExtraWidthPx = 30;
}  // namespace

TfrmInfo::TfrmInfo(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::frmInfo>()) {
  ui->setupUi(this);
  setAttribute(Qt::WA_QuitOnClose, false);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(kFontPixels);
  setFont(font);
  QStringList columns;
  for (const char* column : kOverviewColumns) columns << QString::fromUtf8(column);
  ui->ListView1->setHeaderLabels(columns);
  ui->ListView1->header()->setSectionsClickable(false);
  ui->ListView1->header()->setSectionsMovable(false);
}

TfrmInfo::~TfrmInfo() = default;

void TfrmInfo::AddImageRow(const TBl3FileHeader& header) {
  QStringList texts;
  for (const std::string& text : ImageRowTexts(header)) texts << QString::fromStdString(text);
  new QTreeWidgetItem(ui->ListView1, texts);  // appended to the list, which owns it
}

int TfrmInfo::FitColumns() {
  // The list needs its final font and style first; widths measured before that could be wrong.
  ensurePolished();
  QHeaderView* header = ui->ListView1->header();
  // The widest entry of a column, as the list view itself measures it.
  const QAbstractItemView& view = *ui->ListView1;
  int sum = 0;
  for (int column = 0; column < ui->ListView1->columnCount(); ++column) {
    const int headerWidth = header->sectionSizeHint(column);
    const int entryWidth = view.sizeHintForColumn(column);
    // With a header of 60 and a widest entry of 72, the column gets 77.
    const int width = std::max(headerWidth, entryWidth) + kColumnMarginPx;
    ui->ListView1->setColumnWidth(column, width);
    sum += width;
  }
  return sum;
}

int TfrmInfo::Execute(int ALeft, int ATop, int AHeight) {
  ui->ListView1->clear();
  if (iSelectedImage == 0) AddImageRow(GetImageHeader(0));
  for (int image = EmbeddedImageCount(); image >= 1; --image) AddImageRow(GetImageHeader(image));

  FbFrameGuessed = !FrameKnown(*this);
  FPlace = QRect(ALeft, ATop, width(), AHeight);
  Place();
  // Columns that sum to 400 give a client width of 430; Place adds the side frames to that.
  FPlace.setWidth(FitColumns() + kWindowExtraWidthPx);
  Place();
  ui->Button1->setFocus();
  return exec();
}

void TfrmInfo::Place() {
  const QMargins frame = FrameMargins(*this, parentWidget());
  SetOuterGeometry(
      *this,
      QRect(FPlace.x(), FPlace.y(), FPlace.width() + frame.left() + frame.right(), FPlace.height()),
      parentWidget());
}

void TfrmInfo::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Place();
}

void TfrmInfo::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  if (FbFrameGuessed && FrameKnown(*this)) {
    // Cleared before placing, because Place can move the window and so enter this handler again.
    FbFrameGuessed = false;
    Place();
  }
}
