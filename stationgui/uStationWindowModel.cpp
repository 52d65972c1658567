#include "stationgui/uStationWindowModel.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <array>

#include "ui/uDialogs.h"

namespace {

// Often enough to look live, seldom enough that 32 updates cost the window next to nothing.
constexpr int kGatherMs = 100;

constexpr std::array<const char*, TStationTableModel::kColumns> kHeaders = {
    "Port", "Serial", "Phase", "Progress", "Time left", "Repeats", "Result"};

// Dark enough for white text to be read from a distance.
const QColor kPassedColour(0x2e, 0x7d, 0x32);
const QColor kFailedColour(0xc6, 0x28, 0x28);

QString ResultText(const TStationUpdate& update) {
  switch (ResultOf(update)) {
    case TShiftResult::kRunning:
      return {};
    case TShiftResult::kPassed:
      return QStringLiteral("passed");
    case TShiftResult::kFailed:
      return QStringLiteral("failed: ") + FromCore(update.sInfo);
  }
  return {};
}

}  // namespace

TStationTableModel::TStationTableModel(const TStationShift& shift, QObject* parent)
    : QAbstractTableModel(parent), FShift(shift) {
  FGather.setSingleShot(true);
  FGather.setInterval(kGatherMs);
  connect(&FGather, &QTimer::timeout, this, &TStationTableModel::Flush);
}

int TStationTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FShift.RowCount();
}

int TStationTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant TStationTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= FShift.RowCount()) return {};
  const TShiftEntry& entry = FShift.Row(index.row());
  const TStationUpdate& update = *entry.update;
  const TShiftResult result = ResultOf(update);
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case kPort:
          return FromCore(update.sPort);
        case kSerial:
          return FromCore(update.sSerial);
        case kPhase:
          return QString::fromLatin1(PhaseWord(entry.phase));
        case kProgress:
          return QStringLiteral("%1 %").arg(update.iPercent);
        case kTimeLeft:
          return result == TShiftResult::kRunning ? TimeLeftText(update.iRemainingMs) : QString();
        case kRepeats:
          return update.Repeats();
        case kResult:
          return ResultText(update);
        default:
          return {};
      }
    case kPercentRole:
      return column == kProgress ? QVariant(update.iPercent) : QVariant();
    case Qt::ToolTipRole:
      // The whole text where a column cuts it short.
      if (column == kPort) return FromCore(update.sPort);
      if (column == kResult && result != TShiftResult::kRunning) return ResultText(update);
      return {};
    case Qt::TextAlignmentRole:
      if (column == kTimeLeft || column == kRepeats) return int(Qt::AlignCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
      if (column != kResult || result == TShiftResult::kRunning) return {};
      return QBrush(result == TShiftResult::kPassed ? kPassedColour : kFailedColour);
    case Qt::ForegroundRole:
      if (column != kResult || result == TShiftResult::kRunning) return {};
      return QBrush(Qt::white);
    default:
      return {};
  }
}

QVariant TStationTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  if (section < 0 || section >= kColumns) return {};
  return QString::fromLatin1(kHeaders[static_cast<std::size_t>(section)]);
}

void TStationTableModel::RowAdded() {
  const int row = FShift.RowCount() - 1;
  beginInsertRows(QModelIndex(), row, row);
  endInsertRows();
}

void TStationTableModel::RowChanged(int iRow) {
  if (iRow < 0) return;
  FChanged.insert(iRow);
  if (!FGather.isActive()) FGather.start();
}

void TStationTableModel::Flush() {
  FGather.stop();
  // One signal per run of neighbouring rows.
  for (auto it = FChanged.begin(); it != FChanged.end();) {
    const int first = *it;
    int last = first;
    while (++it != FChanged.end() && *it == last + 1) last = *it;
    emit dataChanged(index(first, 0), index(last, kColumns - 1));
  }
  FChanged.clear();
}

void TPortDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  option->features &= ~QStyleOptionViewItem::WrapText;
  option->textElideMode = Qt::ElideLeft;
}

void TResultDelegate::initStyleOption(QStyleOptionViewItem* option,
                                      const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  option->font.setBold(true);
  option->features |= QStyleOptionViewItem::WrapText;
}

void TProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const QVariant percent = index.data(TStationTableModel::kPercentRole);
  if (!percent.isValid()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // A margin inside the cell, so that bars of neighbouring rows stay apart; in a row that a long
  // error text made taller, the bar keeps its height, in the middle.
  constexpr int kMarginPx = 4;
  constexpr int kBarHeightPx = 32;
  QStyleOptionProgressBar bar;
  bar.rect = option.rect.adjusted(kMarginPx, kMarginPx, -kMarginPx, -kMarginPx);
  if (bar.rect.height() > kBarHeightPx) {
    bar.rect.setTop(bar.rect.center().y() - kBarHeightPx / 2);
    bar.rect.setHeight(kBarHeightPx);
  }
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = percent.toInt();
  bar.text = index.data(Qt::DisplayRole).toString();
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = option.state | QStyle::State_Horizontal;
  bar.fontMetrics = option.fontMetrics;
  bar.palette = option.palette;
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}
