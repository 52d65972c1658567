// The Overview window: a modal list of the firmware images' headers, one row per image.
#pragma once

#include <QDialog>
#include <memory>

#include "firmware/uFWVersions.h"

namespace Ui {
class frmInfo;
}

class TfrmInfo final : public QDialog {
  Q_OBJECT

 public:
  // `parent` is the main window: the Overview belongs to it and takes its frame as the first guess
  // of its own.
  explicit TfrmInfo(QWidget* parent = nullptr);
  ~TfrmInfo() override;

  // Lists the file image (when iSelectedImage is 0) and the embedded images from the last to the
  // first, places the window at (ALeft, ATop) with the outer height AHeight, fits the columns, and
  // shows it modally. Returns the modal result.
  int Execute(int ALeft, int ATop, int AHeight);
  // Appends the row of one image header.
  void AddImageRow(const TBl3FileHeader& header);
  // Sizes every column to the wider of its header and its widest entry, plus a small margin;
  // returns the sum of the widths.
  int FitColumns();

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // Places the window at the corner and height of the last Execute, with the frame as now known.
  void Place();

  QRect FPlace;  // outer left, top and height; client width
  // Placed with a frame guessed from the main window; placed again once the window manager tells
  // the real one.
  bool FbFrameGuessed = false;
  std::unique_ptr<Ui::frmInfo> ui;
};
