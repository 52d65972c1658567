// The station window's table: one row per port (its latest update), the columns the production line
// reads from arm's length, and the progress bar that draws the progress column. Changes are
// gathered and shown together a few times a second, so that dozens of updates reporting every
// record keep the window responsive.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <set>

#include "stationgui/uStationWindowShift.h"

class TStationTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn { kPort, kSerial, kPhase, kProgress, kTimeLeft, kRepeats, kResult, kColumns };
  // The progress column's percentage, for its delegate.
  static constexpr int kPercentRole = Qt::UserRole;

  TStationTableModel(const TStationShift& shift, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The shift gained a row at its end.
  void RowAdded();
  // A row changed; shown with the next gathering.
  void RowChanged(int iRow);
  // Shows the gathered changes now.
  void Flush();

 private:
  const TStationShift& FShift;
  std::set<int> FChanged;
  QTimer FGather;
};

// Draws a port on one line; one too long for its column is cut at its start, since a port's path
// or URL differs at its end.
class TPortDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Draws the result in bold, wrapped onto the lines it needs.
class TResultDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Draws a progress bar with its percentage.
class TProgressDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};
